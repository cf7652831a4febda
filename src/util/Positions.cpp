/*
 * Turns a typed coordinate into signed decimal degrees. It looks for a trailing hemisphere letter
 * and the first blank, then picks a sscanf layout for either degrees and minutes or degrees,
 * minutes and seconds; short or blank-free texts go to atof. Export parses the text again and
 * writes it in the notation from CurrentFormatSelectors, carrying rounded minutes or seconds
 * upward, into one of two alternating static buffers. The wide overloads narrow at most 200
 * characters and then follow the same path. Distances use the haversine formula on degrees turned
 * to radians.
 */
#include "Positions.h"

#include "util/Formats.h"
#include "util/TextUtil.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int ExportSize = 101;

// strchr also finds the terminating null of its set, so without the second test a 0 byte would
// count as a hemisphere letter.
bool isHemisphere(char c)
{
    return std::strchr("NnSsEeWw", c) != nullptr && c != 0;
}

// The first blank among positions 1..last, or -1.
int firstBlank(const char* text, int length, int last)
{
    for (int i = 1; i <= last && i < length; ++i) {
        if (text[i] == ' ')
            return i;
    }
    return -1;
}

bool startsNegative(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return *text == '-';
}

// Degrees and parts of a degree, the sign of a leading minus applying to the whole value.
double combine(const char* text, int degrees, double fraction)
{
    // The int degrees lose the sign of "-0 30", so the magnitude is built first and the text's own
    // minus decides: "-0 30" gives 0 + 30/60 = 0.5, then -0.5.
    const double value = std::fabs(double(degrees)) + fraction;
    return startsNegative(text) ? -value : value;
}

// The layout is chosen from the text: "45D 30.5m" when a 'D' is present, "45 30.5m" when an 'm'
// follows minutesFrom, otherwise "45 30.5". Fields sscanf cannot read stay 0, so "45" alone gives
// 45 degrees.
double degreesMinutes(const char* text, const char* minutesFrom)
{
    int degrees = 0;
    double minutes = 0;
    if (std::strchr(text, 'D'))
        std::sscanf(text, "%dD %lfm", &degrees, &minutes);
    else if (std::strchr(minutesFrom, 'm'))
        std::sscanf(text, "%d %lfm", &degrees, &minutes);
    else
        std::sscanf(text, "%d %lf", &degrees, &minutes);
    return combine(text, degrees, minutes / 60.0);
}

double degreesMinutesSeconds(const char* text, bool apostrophe)
{
    int degrees = 0;
    int minutes = 0;
    double seconds = 0;
    const bool marked = std::strchr(text, 'D') != nullptr;
    const char* format
        = apostrophe ? (marked ? "%dD %d'%lf" : "%d %d'%lf") : (marked ? "%dD %d %lf" : "%d %d %lf");
    std::sscanf(text, format, &degrees, &minutes, &seconds);
    return combine(text, degrees, (minutes + seconds / 60.0) / 60.0);
}

char* nextExport()
{
    static char ring[2][ExportSize];
    static int next = 0;
    char* out = ring[next];
    next = (next + 1) % 2;
    return out;
}

char* exportText(const char* text, bool latitude)
{
    char* out = nextExport();
    int format = CurrentFormatSelectors().LatLonFormat;
    if (format == 0) {
        strzcpy(out, text, ExportSize - 1);
        return out;
    }
    if (format < 1 || format > 5)
        format = 5;
    const double value = GetLatLonFromString(text);
    // NaN, infinity or a value whose degrees an int cannot hold ("nan", "1e99") is no position: it is
    // not written at all rather than as a conversion of it.
    if (!(std::fabs(value) < double(INT_MAX))) {
        out[0] = 0;
        return out;
    }
    const char hemisphere = latitude ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E');
    const double magnitude = std::fabs(value);
    int degrees = int(magnitude);
    double minutes = (magnitude - degrees) * 60.0;
    switch (format) {
    case 1:
    case 4:
        // Minutes that round up to 60 carry into the degrees.
        if (std::round(minutes * 10000.0) >= 600000.0) {
            ++degrees;
            minutes = 0;
        }
        if (format == 1)
            std::snprintf(out, ExportSize, "%iD %.4lfm %c", degrees, minutes, hemisphere);
        else
            std::snprintf(out, ExportSize, "%s%i %.4lf", value < 0 ? "-" : "", degrees, minutes);
        break;
    case 2:
    case 3: {
        int whole = int(minutes);
        double seconds = (minutes - whole) * 60.0;
        // Seconds that round to 60.00 carry into the minutes, and minutes that then reach 60 carry
        // into the degrees, so 59' 59.999" prints as the next degree with 0 and 0.00.
        if (std::round(seconds * 100.0) >= 6000.0) {
            ++whole;
            seconds = 0;
        }
        if (whole >= 60) {
            ++degrees;
            whole -= 60;
        }
        std::snprintf(out, ExportSize, format == 2 ? "%iD %i %.2lf %c" : "%iD %i'%.2lf\" %c", degrees, whole,
            seconds, hemisphere);
        break;
    }
    default:
        std::snprintf(out, ExportSize, "%.6lf", value);
        break;
    }
    return out;
}

char* exportWide(const char16_t* text, bool latitude)
{
    char narrow[201];
    strzcpy(narrow, text, 200);
    return exportText(narrow, latitude);
}

} // namespace

double GetLatLonFromString(const char* text)
{
    const int length = int(std::strlen(text));
    if (length == 0)
        return 0;
    if (length < 6)
        return std::atof(text);
    int letter = length - 1;
    while (letter > 0 && !isHemisphere(text[letter]))
        --letter;
    if (letter == 0) {
        // Without a letter, a blank within positions 1..4 marks degrees followed by minutes, as in
        // "-45 30.5"; a longer first field is read whole by atof.
        const int blank = firstBlank(text, length, 4);
        if (blank < 0)
            return std::atof(text);
        return degreesMinutes(text, text + blank);
    }
    const bool negate = std::strchr("SsWw", text[letter]) != nullptr;
    double value = 0;
    const int blank = firstBlank(text, length, 5);
    if (blank < 0) {
        value = std::atof(text);
    } else {
        auto at = [&](int i) { return i < length ? text[i] : '\0'; };
        // The characters two and three past the blank tell the layouts apart. In "45 30 7.40 N"
        // the blank at 2 is followed by a blank at 5; in "45 30'7.40 N" it is followed by an
        // apostrophe. In "45D 30.1234m N" it is followed by neither, so the text reads as degrees
        // and minutes.
        const char second = at(blank + 2);
        const char third = at(blank + 3);
        if (second == ' ' || third == ' ')
            value = degreesMinutesSeconds(text, false);
        else if (second == '\'' || third == '\'')
            value = degreesMinutesSeconds(text, true);
        else
            value = degreesMinutes(text, text + std::min(blank + 2, length));
    }
    return negate ? -value : value;
}

double GetLatLonFromString(const char16_t* text)
{
    char narrow[201];
    strzcpy(narrow, text, 200);
    return GetLatLonFromString(narrow);
}

char* ConvertLatToExportString(const char* text)
{
    return exportText(text, true);
}

char* ConvertLatToExportString(const char16_t* text)
{
    return exportWide(text, true);
}

char* ConvertLonToExportString(const char* text)
{
    return exportText(text, false);
}

char* ConvertLonToExportString(const char16_t* text)
{
    return exportWide(text, false);
}

double deg2rad(double degrees)
{
    return degrees * Pi / 180.0;
}

double rad2deg(double radians)
{
    return radians * 180.0 / Pi;
}

double CalcDistance(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = deg2rad(lat1);
    const double p2 = deg2rad(lat2);
    const double dLat = p2 - p1;
    const double dLon = deg2rad(lon2) - deg2rad(lon1);
    double x = std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(p1) * std::cos(p2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding near antipodal points can push x just past 1, where asin has no value.
    x = x < 0 ? 0 : x > 1 ? 1 : x;
    // 12742 is the sphere's diameter, so 2R·asin(√x) needs no factor 2; one degree of latitude
    // gives asin(0.0087266) × 12742 ≈ 111.2 km.
    return 12742.0 * std::asin(std::sqrt(x));
}

double KMToMiles(double kilometres)
{
    return kilometres * 0.621371;
}
