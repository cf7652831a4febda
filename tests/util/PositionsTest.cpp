// Positions: the notation reader, the export notations read back for both signs, and the great-circle
// distance against GeographicLib's GeodSolve on a sphere of the same radius.
#include "util/Positions.h"
#include "../support/TestSupport.h"
#include "util/Formats.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

// This is the notation the hook reports. The tests set it before each export, and TearDown puts it
// back to 5.
int g_latLonFormat = 5;
// The hook returns default selectors except for LatLonFormat, so the exports see only the notation
// the test has picked.
FormatSelectors pinnedSelectors()
{
    FormatSelectors s;
    s.LatLonFormat = g_latLonFormat;
    return s;
}

class LatLonNotation : public ::testing::Test {
protected:
    // The hook is installed only for the fixture's tests; TearDown removes it, so other tests run
    // without the pin.
    void SetUp() override { SetFormatSelectorsHook(&pinnedSelectors); }
    void TearDown() override
    {
        SetFormatSelectorsHook(nullptr);
        g_latLonFormat = 5;
    }
};

} // namespace

TEST(LatLonReader, ReadsEveryNotation)
{
    struct Case {
        const char* text;
        double degrees;
    } cases[] = {
        { "45 30.1234 N", 45.502057 }, { "45D 30.1234m N", 45.502057 }, { "45D 30 7.40 N", 45.502056 },
        { "45D 30'7.40\" N", 45.502056 }, { "45 30 7.40 S", -45.502056 }, { "45D 30.1234m s", -45.502057 },
        { "122D 15.0000m W", -122.25 }, { "12.5", 12.5 }, { "123.456789", 123.456789 },
        { "45 30.1234", 45.502057 },
        { "-45 30.1234", -45.502057 }, // the minutes belong to the negative degrees
        { "-0 30.0000", -0.5 }, { "", 0 },
        { "45.5020N", 45.502 }, // a letter but no blank: the number with the letter's sign
        { "45.5020W", -45.502 }, { "xx yyyyy N", 0 }, // unreadable degrees and minutes count as 0
        { "\t -2147483648 30 N", -2147483648.5 }, // the most negative degrees an int holds
    };
    for (const Case& c : cases)
        EXPECT_NEAR(GetLatLonFromString(c.text), c.degrees, 2e-6) << c.text;
    // The char16_t overload reads the same notation.
    EXPECT_NEAR(GetLatLonFromString(u"45D 30.1234m S"), -45.502057, 2e-6);
}

TEST_F(LatLonNotation, ExportsReadBackForBothSigns)
{
    struct Expected {
        int format;
        const char *lat, *lon;
    } expected[] = {
        { 1, "45D 30.1234m N", "122D 15.0000m W" },
        { 2, "45D 30 7.40 N", "122D 15 0.00 W" },
        { 3, "45D 30'7.40\" N", "122D 15'0.00\" W" },
        { 4, "45 30.1234", "-122 15.0000" },
        { 5, "45.502057", "-122.250000" },
        { 9, "45.502057", "-122.250000" }, // outside 0-5: the default notation
        { 0, "45.5020567", "-122.25" },
    };
    for (const Expected& e : expected) {
        g_latLonFormat = e.format;
        // The fractional part gives the minutes: 0.5020567 × 60 = 30.1234, and the 0.1234 minutes
        // left over give 7.40 seconds.
        char* lat = ConvertLatToExportString("45.5020567");
        char* lon = ConvertLonToExportString(u"-122.25");
        EXPECT_STREQ(lat, e.lat) << "format " << e.format;
        // Both texts are checked after both calls, so the latitude text must survive the longitude
        // export.
        EXPECT_STREQ(lon, e.lon) << "format " << e.format << ", latitude kept in the other buffer";
    }
    // Every notation reads back to its value, south and west and values between -1 and 0 included.
    const double values[] = { 45.5020567, -45.5020567, -0.5, -0.0001, 0.99999, 12.999999, -179.75, 89.0 };
    // Format 0 is left out of the round trip because it copies the input text unchanged.
    for (int format = 1; format <= 5; ++format) {
        g_latLonFormat = format;
        for (const double v : values) {
            char text[32];
            std::snprintf(text, sizeof text, "%.7f", v);
            const char* lat = ConvertLatToExportString(text);
            const char* lon = ConvertLonToExportString(text);
            // Two-decimal seconds are off by up to 0.005 s, about 1.4e-6 degrees, which needs more
            // room than four-decimal minutes, about 8.3e-7 degrees.
            const double tolerance = format == 2 || format == 3 ? 3e-6 : 2e-6;
            EXPECT_NEAR(GetLatLonFromString(lat), v, tolerance) << "format " << format << ": " << lat;
            EXPECT_NEAR(GetLatLonFromString(lon), v, tolerance) << "format " << format << ": " << lon;
        }
    }
    // A text that reads as no finite number of degrees an int holds exports as nothing, in every
    // notation but the copy.
    for (int format = 0; format <= 5; ++format) {
        g_latLonFormat = format;
        for (const char* none : { "nan", "-nan", "inf", "-infinity", "1e99", "-3000000000.5" }) {
            EXPECT_STREQ(ConvertLatToExportString(none), format == 0 ? none : "") << format << " " << none;
            EXPECT_STREQ(ConvertLonToExportString(none), format == 0 ? none : "") << format << " " << none;
        }
    }
    g_latLonFormat = 1;
    // Here 0.999999999 × 60 = 59.99999994 minutes, which rounds to 60.0000, so the text must carry
    // over to 13 degrees.
    EXPECT_STREQ(ConvertLatToExportString("12.999999999"), "13D 0.0000m N") << "no 60.0000 minutes";
    g_latLonFormat = 2;
    EXPECT_STREQ(ConvertLatToExportString("12.999999999"), "13D 0 0.00 N") << "no 60.00 seconds";
}

TEST(GreatCircle, MatchesGeodSolveOnTheSameSphere)
{
    EXPECT_EQ(CalcDistance(10, 20, 10, 20), 0);
    // On a sphere of 6371 km, one degree of longitude at the equator is 6371 × π / 180 ≈ 111.195
    // km.
    EXPECT_NEAR(CalcDistance(0, 0, 0, 1), 111.19, 0.005);
    // Half the circumference is 6371 × π ≈ 20015.09 km.
    EXPECT_NEAR(CalcDistance(0, 0, 0, 180), 20015.1, 0.1) << "antipodes give a distance, not NaN";
    EXPECT_FALSE(std::isnan(CalcDistance(45, 10, -45, -170)));
    // 100 km is 62.1371 miles, checked to 1e-9.
    EXPECT_NEAR(KMToMiles(100), 62.1371, 1e-9);
    EXPECT_NEAR(rad2deg(deg2rad(33.3)), 33.3, 1e-12);
    if (QStandardPaths::findExecutable("GeodSolve").isEmpty())
        GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
    // A fixed seed gives the same 300 random pairs on every run.
    std::mt19937 random(110);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
    std::vector<std::array<double, 4>> pairs
        = { { 0, 0, 0, 1 }, { 10, 20, -10, -160 }, { 89.9, 0, -89.9, 180 } };
    for (int i = 0; i < 300; ++i)
        pairs.push_back({ lat(random), lon(random), lat(random), lon(random) });
    QTemporaryDir dir;
    QByteArray input;
    for (const auto& p : pairs)
        input += QByteArray::number(p[0], 'f', 8) + " " + QByteArray::number(p[1], 'f', 8) + " "
            + QByteArray::number(p[2], 'f', 8) + " " + QByteArray::number(p[3], 'f', 8) + "\n";
    testsupport::writeFile(dir.path() + "/pairs", input);
    QByteArray out;
    // The file path goes in as $0, so it is never quoted inside the script. -i asks for the
    // inverse problem, and -e 6371000 0 gives a sphere of 6371 km with no flattening, as
    // CalcDistance uses.
    ASSERT_EQ(testsupport::runCommand("sh",
                  { "-c", "GeodSolve -i -e 6371000 0 -p 6 < \"$0\"", dir.path() + "/pairs" }, 60000, &out),
        0);
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_GE(lines.size(), qsizetype(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        // GeodSolve's inverse output is azi1 azi2 s12, so the third field is the distance in
        // metres.
        const QList<QByteArray> f = lines[qsizetype(i)].split(' ');
        ASSERT_EQ(f.size(), 3) << lines[qsizetype(i)].constData();
        const double metres = f[2].toDouble();
        const auto& p = pairs[i];
        // Within a metre: the haversine's asin loses digits only next to antipodal points.
        EXPECT_NEAR(CalcDistance(p[0], p[1], p[2], p[3]), metres / 1000.0, 1e-3)
            << p[0] << "," << p[1] << " to " << p[2] << "," << p[3];
    }
}
