/*
 * Converts whole-number quantities between units. Most conversions go through the file-local
 * convert, which scales in double precision and passes the rounded value to SaturatedInt, so no
 * result overflows. FeetToCM checks each result by converting it back with CMToFeet. The
 * temperature functions read the shared TempIsOffset flag on every call. LengthFromText and
 * SpeedFromText parse typed text and, in unit system 1, send it through the same conversions; the
 * rest remap signed values, reduce fractions and write bit fields.
 */
#include "Units.h"

#include "util/Formats.h"
#include "util/TextUtil.h"

#include <climits>
#include <cstdio>

bool TempIsOffset = false;

namespace {

// Adds 0.5 and truncates toward zero, so positive results round half up and negative ones move
// toward zero: CMToFeet(10) is 3.78 to 3, CMToFeet(-10) is -2.78 to -2.
int convert(int value, double factor)
{
    return SaturatedInt(value * factor + 0.5);
}

constexpr double FullScale = 3.0517578;

} // namespace

int CMToFeet(int centimetres)
{
    return convert(centimetres, 0.32808);
}

unsigned int CMToFeet(unsigned int centimetres)
{
    if (centimetres > 0xEFFF)
        return 0xFFFF;
    return unsigned(convert(int(centimetres), 0.32808));
}

int CMToInches(int centimetres)
{
    return convert(centimetres, 0.393701);
}

int FeetToCM(int tenthsOfFoot)
{
    // Example: 55 tenths give 55 * 3.048 + 0.5 = 168.14 to 168 cm, and CMToFeet(168) = 55.62 to
    // 55, so no step is taken.
    const int cm = convert(tenthsOfFoot, 3.048);
    const int back = CMToFeet(cm);
    // The step is taken in 64 bits: at the ends of the int range it must not carry past the clamp.
    long long corrected = cm;
    if (back < tenthsOfFoot)
        ++corrected;
    else if (back > tenthsOfFoot)
        --corrected;
    return SaturatedInt(corrected);
}

unsigned int FeetToCM(unsigned int tenthsOfFoot)
{
    if (tenthsOfFoot > 0xEFFF)
        return 0xFFFF;
    const unsigned int cm = unsigned(convert(int(tenthsOfFoot), 3.048));
    const unsigned int back = CMToFeet(cm);
    if (back < tenthsOfFoot)
        return cm + 1;
    if (back > tenthsOfFoot)
        return cm - 1;
    return cm;
}

int FPSToKPH(int value)
{
    return convert(value, 1.09728);
}

int FPSToMPH(int value)
{
    return convert(value, 0.681818);
}

int KPHToFPS(int value)
{
    return convert(value, 0.911344);
}

int MPHToFPS(int value)
{
    return convert(value, 1.466667);
}

int MPHToKPH(int value)
{
    return convert(value, 1.609344);
}

int KPHToMPH(int value)
{
    return convert(value, 0.621371);
}

int aCPSToKPH(int cmPerSecond)
{
    return convert(cmPerSecond, 0.36);
}

int aCPSToKPH(double cmPerSecond)
{
    return SaturatedInt(cmPerSecond * 0.36 + 0.5);
}

int aKPHToCPS(int tenthsKph)
{
    return convert(tenthsKph, 2.777777778);
}

int aKPHToCPS(double tenthsKph)
{
    return SaturatedInt(tenthsKph * 2.777777778 + 0.5);
}

int KPHToCPS(int kph)
{
    return convert(kph, 27.77777777);
}

int LBSToKG(int pounds)
{
    return convert(pounds, 0.453592);
}

int KGToLBS(int kilograms)
{
    return convert(kilograms, 2.20462);
}

int KGToLBS5(int kilograms)
{
    const int pounds = KGToLBS(kilograms);
    // fives counts the multiples of 5 below the result: 12 lb gives 2 - 1 = 1 and returns 10, 13
    // lb gives 2 and returns 15, 10 lb gives 1 and returns 10. The 64-bit type keeps * 5 + 5 from
    // overflowing near INT_MAX.
    const long long fives = pounds / 5 - (pounds % 5 < 3 ? 1 : 0);
    return SaturatedInt(fives * 5 + 5);
}

int RR3ToHundThou(int value)
{
    // Values above 32766 take the fixed cap, and values of 0 or below give 0; in between, 100
    // becomes 100 * FullScale + 0.5 = 305.68 to 305.
    if (value > 32766)
        return 99997;
    if (value <= 0)
        return 0;
    return convert(value, FullScale);
}

int OX3ToHundThou(int value)
{
    return RR3ToHundThou(value);
}

int HundThouToRR3(int value)
{
    if (value > 99994)
        return 32767;
    if (value <= 2)
        return 0;
    return int(value / FullScale);
}

int HundThouToOX3(int value)
{
    return HundThouToRR3(value);
}

int Convert32768ToMs(int ticks)
{
    return SaturatedInt(ticks / 32.768 + 0.5);
}

int ConvertMsTo32768(int milliseconds)
{
    return convert(milliseconds, 32.768);
}

int CentiToFaren(int celsius)
{
    // 64-bit arithmetic keeps * 9 from overflowing, and the division truncates: 37 gives 333 / 5 =
    // 66, plus 32 is 98.
    return SaturatedInt((long long)celsius * 9 / 5 + (TempIsOffset ? 0 : 32));
}

int CentiToFarenTenths(int tenthsCelsius)
{
    return SaturatedInt((long long)tenthsCelsius * 9 / 5 + (TempIsOffset ? 0 : 320));
}

int CentiToFarenHund(int hundredthsCelsius)
{
    return SaturatedInt((long long)hundredthsCelsius * 9 / 5 + (TempIsOffset ? 0 : 3200));
}

int FarenToCenti(int fahrenheit)
{
    if (TempIsOffset)
        return SaturatedInt((long long)fahrenheit * 5 / 9);
    // Subtracting 160 before the division removes the 32-degree offset in fifths: 212 gives (1060
    // - 160) / 9 = 100, and 0 gives -160 / 9 = -17 by truncation.
    return SaturatedInt(((long long)fahrenheit * 5 - 160) / 9);
}

namespace {

int typedNumber(const QString& text)
{
    int value = 0;
    std::sscanf(text.toLatin1().constData(), "%d", &value);
    return value;
}

int typedTenths(const QString& text)
{
    int tenths = 0;
    ReadTenths(text.toLatin1().constData(), tenths);
    return tenths;
}

} // namespace

int LengthFromText(int unitSystem, const QString& text)
{
    return unitSystem == 1 ? FeetToCM(typedTenths(text)) : typedNumber(text);
}

int LengthFromText(const QString& text)
{
    return LengthFromText(CurrentFormatSelectors().UnitSystem, text);
}

int LengthFromText(const char* text)
{
    return LengthFromText(QString::fromLatin1(text));
}

int SpeedFromText(int unitSystem, const QString& text)
{
    // Example in unit system 1: "60" reads as 600 tenths and becomes 965.6 + 0.5, truncated to 966
    // tenths of a km/h.
    return unitSystem == 1 ? MPHToKPH(typedTenths(text)) : typedNumber(text);
}

int SpeedFromText(const QString& text)
{
    return SpeedFromText(CurrentFormatSelectors().UnitSystem, text);
}

void FindSmallestFraction(unsigned long& numerator, unsigned long& denominator)
{
    if (numerator == 0 || denominator == 0)
        return;
    unsigned long a = numerator;
    unsigned long b = denominator;
    // Euclid's algorithm leaves the greatest common divisor in a: 6/8 gives 2 and becomes 3/4.
    while (b != 0) {
        const unsigned long t = a % b;
        a = b;
        b = t;
    }
    numerator /= a;
    denominator /= a;
}

int DWORDToInteger(uint32_t value)
{
    if (value <= 0x7FFFFFFFu)
        return int(value);
    // Wraps in unsigned arithmetic: 0x80000000 gives 0x7FFFFFFF - 0x80000000 = 0xFFFFFFFF, read as
    // -1; IntegerToDWORD undoes it the same way.
    return int(uint32_t(0x7FFFFFFFu - value));
}

uint32_t IntegerToDWORD(int value)
{
    if (value >= 0)
        return uint32_t(value);
    return 0x7FFFFFFFu - uint32_t(value);
}

int UnsignedToInteger(unsigned int value)
{
    value &= 0xFFFF;
    if (value <= 0x7FFF)
        return int(value);
    return 0x7FFF - int(value);
}

unsigned int IntegerToUnsigned(int value)
{
    if (value >= 0)
        return unsigned(value);
    // Below -32768 the value has no 16-bit word (and 0x7FFF - value would overflow).
    if (value < -32768)
        return 0;
    return unsigned(0x7FFF - value);
}

void putvalat(unsigned char* bytes, int value, int first, int count)
{
    // A field whose last bit lies beyond the int range has no position to write.
    if (first < 0 || count <= 0 || count - 1 > INT_MAX - first)
        return;
    unsigned int bits = unsigned(value);
    // Walks from the field's last bit back to its first, taking the value's lowest bit each time.
    // With first 4, count 4 and value 0xA, the low nibble of byte 0 becomes 1010. Beyond 32 bits
    // the shifted value is 0, so the leading positions get zeros.
    for (int position = first + count - 1; position >= first; --position) {
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (position % 8));
        bytes[position / 8] = static_cast<unsigned char>(bytes[position / 8] & ~mask);
        if (bits & 1)
            bytes[position / 8] = static_cast<unsigned char>(bytes[position / 8] | mask);
        bits >>= 1;
    }
}
