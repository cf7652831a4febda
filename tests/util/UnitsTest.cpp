// Unit conversions against the units program, the rounding and clamps at their edges, the typed readers, the
// signed remaps at their edges and the bit-field writer against Python's big-endian packing.
#include "util/Units.h"
#include "../support/TestSupport.h"

#include <QStandardPaths>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

TEST(Units, FactorsAgreeWithTheUnitsProgram)
{
    if (QStandardPaths::findExecutable("units").isEmpty())
        GTEST_SKIP() << "units is not installed";
    struct Case {
        const char* name;
        // Each function takes a whole number in the unit named by from and returns it in the unit
        // named by to; "0.1 ft" means tenths of a foot.
        int (*convert)(int);
        const char* from;
        const char* to;
    } cases[] = {
        { "CMToFeet", CMToFeet, "cm", "0.1 ft" },
        { "CMToInches", CMToInches, "cm", "inch" },
        { "FeetToCM", FeetToCM, "0.1 ft", "cm" },
        { "FPSToKPH", FPSToKPH, "ft/s", "km/hr" },
        { "FPSToMPH", FPSToMPH, "ft/s", "mph" },
        { "KPHToFPS", KPHToFPS, "km/hr", "ft/s" },
        { "MPHToFPS", MPHToFPS, "mph", "ft/s" },
        { "MPHToKPH", MPHToKPH, "mph", "km/hr" },
        { "KPHToMPH", KPHToMPH, "km/hr", "mph" },
        { "aCPSToKPH", aCPSToKPH, "cm/s", "0.1 km/hr" },
        { "aKPHToCPS", aKPHToCPS, "0.1 km/hr", "cm/s" },
        { "KPHToCPS", KPHToCPS, "km/hr", "cm/s" },
        { "LBSToKG", LBSToKG, "lb", "kg" },
        { "KGToLBS", KGToLBS, "kg", "lb" },
        { "Convert32768ToMs", Convert32768ToMs, "1|32768 s", "ms" },
        { "ConvertMsTo32768", ConvertMsTo32768, "ms", "1|32768 s" },
    };
    for (const Case& c : cases) {
        QByteArray out;
        // With -t, units prints only the number of to-units in one from-unit.
        ASSERT_EQ(testsupport::runCommand("units", { "-t", QString("1 ") + c.from, c.to }, 60000, &out), 0)
            << c.name;
        const double factor = out.trimmed().toDouble();
        ASSERT_GT(factor, 0) << c.name << ": " << out.constData();
        for (const int value : { 0, 1, 7, 33, 100, 999, 12345, 30000 }) {
            // The library's factors carry five or six digits: allow one step plus their rounding.
            const double exact = value * factor;
            // The tolerance is one unit plus 2e-5 of the exact value; for 30000 cm in inches that
            // is 1 + 11811 × 2e-5 ≈ 1.24.
            EXPECT_LE(std::fabs(c.convert(value) - exact), 1.0 + exact * 2e-5)
                << c.name << "(" << value << ")";
        }
    }
    QByteArray out;
    testsupport::runCommand("units", { "-t", "tempC(37)", "tempF" }, 60000, &out);
    // 37 °C is 98.6 °F, so CentiToFaren(37), which gives 98, lies within 1.
    EXPECT_NEAR(CentiToFaren(37), out.trimmed().toDouble(), 1.0);
}

TEST(Units, RoundingClampsAndTheirEdges)
{
    struct Case {
        const char* what;
        int got, expected;
    } cases[] = {
        { "CMToFeet(100)", CMToFeet(100), 33 },
        { "FeetToCM(33)", FeetToCM(33), 101 },
        { "CMToFeet(-100)", CMToFeet(-100), -32 }, // truncation toward zero after adding 0.5
        { "CMToFeet(0xF000u)", int(CMToFeet(0xF000u)), 0xFFFF },
        { "FeetToCM(0xF000u)", int(FeetToCM(0xF000u)), 0xFFFF },
        { "FeetToCM(33u)", int(FeetToCM(33u)), 101 },
        { "RR3ToHundThou(32767)", RR3ToHundThou(32767), 99997 },
        { "RR3ToHundThou(16384)", RR3ToHundThou(16384), 50000 },
        { "OX3ToHundThou(0)", OX3ToHundThou(0), 0 },
        { "HundThouToRR3(50000)", HundThouToRR3(50000), 16384 },
        { "HundThouToRR3(2)", HundThouToRR3(2), 0 },
        { "HundThouToOX3(99995)", HundThouToOX3(99995), 32767 },
        { "Convert32768ToMs(32768)", Convert32768ToMs(32768), 1000 },
        { "ConvertMsTo32768(33)", ConvertMsTo32768(33), 1081 },
        { "CentiToFaren(37)", CentiToFaren(37), 98 },
        { "FarenToCenti(98)", FarenToCenti(98), 36 },
        { "CentiToFarenTenths(370)", CentiToFarenTenths(370), 986 },
        { "CentiToFarenHund(3700)", CentiToFarenHund(3700), 9860 },
        { "KGToLBS5(12 lb)", KGToLBS5(5), 10 }, // 11 lb
        { "KGToLBS5(13 lb)", KGToLBS5(6), 15 },
        { "KPHToCPS(1e8)", KPHToCPS(100000000), INT_MAX },
        { "aCPSToKPH(1e300)", aCPSToKPH(1e300), INT_MAX },
        { "CentiToFaren(INT_MAX)", CentiToFaren(INT_MAX), INT_MAX },
        // The correction step stays inside the clamp instead of wrapping to the other end.
        { "FeetToCM(704555003)", FeetToCM(704555003), INT_MAX },
        { "FeetToCM(INT_MAX)", FeetToCM(INT_MAX), INT_MAX },
        { "FeetToCM(-704555003)", FeetToCM(-704555003), INT_MIN },
        { "FeetToCM(INT_MIN)", FeetToCM(INT_MIN), INT_MIN },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    // TempIsOffset is shared state: with it set, a 10 °C difference converts to 18 °F with no 32
    // offset. It is reset at once so that later conversions use the offset again.
    TempIsOffset = true;
    EXPECT_EQ(CentiToFaren(10), 18);
    EXPECT_EQ(FarenToCenti(18), 10);
    TempIsOffset = false;
    // A tenth of a foot is 3.048 cm, so every tenth from 0 to 1000 feet comes back unchanged
    // through centimetres.
    for (int tenths = 0; tenths <= 10000; ++tenths)
        ASSERT_EQ(CMToFeet(FeetToCM(tenths)), tenths) << tenths;
}

TEST(Units, TypedLengthsAndSpeeds)
{
    struct Case {
        int system;
        const char* text;
        int length, speed;
    } cases[] = {
        { 1, "12.5", 381, 201 }, // 125 tenths of a foot; 12.5 mph in tenths of a km/h
        { 1, "12.25", FeetToCM(122), MPHToKPH(122) }, // the second decimal is ignored
        { 1, "-1.5", FeetToCM(-15), MPHToKPH(-15) },
        { 1, "7", FeetToCM(70), MPHToKPH(70) },
        { 2, "12.5", 12, 12 },
        { 2, "x", 0, 0 },
        { 1, "", 0, 0 },
        { 1, "-+8", 0, 0 }, // a second sign: unreadable
        { 1, "++6", 0, 0 },
        { 2, "-+8", 0, 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LengthFromText(c.system, c.text), c.length) << c.system << " " << c.text;
        EXPECT_EQ(SpeedFromText(c.system, c.text), c.speed) << c.system << " " << c.text;
    }
    // The one-argument form reads feet like system 1.
    EXPECT_EQ(LengthFromText("12.5"), 381) << "feet by default";
}

TEST(IntegerHelpers, FractionsAndSignedRemaps)
{
    unsigned long n = 12, d = 18;
    FindSmallestFraction(n, d);
    // 12/18 reduces to 2/3, packed here as 2 × 100 + 3 = 203.
    EXPECT_EQ(n * 100 + d, 203u);
    n = 0, d = 5;
    FindSmallestFraction(n, d);
    EXPECT_EQ(d, 5u);
    // The upper half maps to negatives counting down from 0x7FFFFFFF: 0x80000000 − 0x7FFFFFFF = 1
    // gives −1, and 0xFFFFFFFF gives −2^31 = INT_MIN.
    const std::pair<uint32_t, int> words[] = { { 0, 0 }, { 0x7FFFFFFF, INT_MAX }, { 0x80000000u, -1 },
        { 0xFFFFFFFFu, INT_MIN }, { 0x80000001u, -2 } };
    for (const auto& [word, value] : words) {
        EXPECT_EQ(DWORDToInteger(word), value) << std::hex << word;
        EXPECT_EQ(IntegerToDWORD(value), word) << value;
    }
    const std::pair<unsigned, int> halves[]
        = { { 0, 0 }, { 0x7FFF, 32767 }, { 0x8000, -1 }, { 0xFFFF, -32768 } };
    for (const auto& [word, value] : halves) {
        EXPECT_EQ(UnsignedToInteger(word), value) << std::hex << word;
        EXPECT_EQ(IntegerToUnsigned(value), word) << value;
    }
    // Values below −32768 have no 16-bit word and map to 0.
    for (const int beyond16Bits : { -32769, -100000, INT_MIN })
        EXPECT_EQ(IntegerToUnsigned(beyond16Bits), 0u) << beyond16Bits;
}

TEST(IntegerHelpers, BitFieldsMatchBigEndianPacking)
{
    unsigned char two[2] = { 0, 0 };
    // The arguments are the buffer, the value, the first bit and the bit count, with bits numbered
    // from the most significant. Bits 6 to 8 of 16 give a shift of 16 − 6 − 3 = 7, and 5 << 7 =
    // 0x0280.
    putvalat(two, 5, 6, 3);
    EXPECT_EQ(two[0], 0x02);
    EXPECT_EQ(two[1], 0x80);
    // The first bit is far past the two bytes, so the bytes keep the 0x0280 from the previous
    // write.
    putvalat(two, 5, INT_MAX - 1, 3);
    EXPECT_EQ(two[0] * 256 + two[1], 0x0280) << "a field running past the last bit position is not written";
    if (QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // Random fields into random bytes: Python packs them as one big-endian integer.
    const char* script = R"(import random
rng = random.Random(5)
for _ in range(500):
    data = bytes(rng.randrange(256) for _ in range(8))
    count = rng.randrange(1, 32)
    first = rng.randrange(0, 64 - count + 1)
    value = rng.randrange(-2**31, 2**31)
    whole = int.from_bytes(data, 'big')
    shift = 64 - first - count
    mask = ((1 << count) - 1) << shift
    whole = (whole & ~mask) | ((value & ((1 << count) - 1)) << shift)
    print(data.hex(), value, first, count, whole.to_bytes(8, 'big').hex())
)";
    QByteArray out;
    ASSERT_EQ(testsupport::runCommand("python3", { "-c", script }, 60000, &out), 0);
    int checked = 0;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // The empty line after the final newline, and any line not split into five fields, is
        // skipped; the final count shows that all 500 lines were checked.
        if (f.size() != 5)
            continue;
        QByteArray bytes = QByteArray::fromHex(f[0]);
        // The fields are read in the order Python prints them: value, first bit, bit count.
        putvalat(reinterpret_cast<unsigned char*>(bytes.data()), f[1].toInt(), f[2].toInt(), f[3].toInt());
        ASSERT_EQ(bytes.toHex(), f[4]) << line.constData();
        ++checked;
    }
    EXPECT_EQ(checked, 500);
}
