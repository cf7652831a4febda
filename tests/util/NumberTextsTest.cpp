// Number texts: percentage layouts against Python's printf-style formatting of the same formats,
// separators, decimals, exponents, column letters and range lists.
#include "util/NumberTexts.h"
#include "../support/TestSupport.h"

#include <QStandardPaths>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

// Each pair is run through eleven layouts here and through the same formats in Python, one output
// line per pair; the first five fields come from pct and the last six from err.
TEST(Percentages, MatchPrintfOfTheSameFormats)
{
    // The comparison needs the Python reference, so without python3 the test is skipped rather
    // than failed.
    if (QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // The pairs include a zero whole (5/0), a part above its whole (100/90), an exact 100% (2/2)
    // and rounding edges: 9996/10000 gives t = int(999.6 + 0.5) = 1000, so the two-digit layouts
    // switch to their fixed " 100%" text.
    const std::vector<std::pair<long, long>> pairs
        = { { 1, 3 }, { 2, 3 }, { 999, 1000 }, { 9996, 10000 }, { 0, 5 }, { 5, 0 }, { 90, 100 }, { 100, 90 },
              { 0, 7 }, { 1, 8 }, { 123456, 1000000 }, { 2, 2 }, { 50, 300 } };
    // The reference applies each layout's format in Python, truncating and rounding as the layouts say.
    const char* script = R"(import sys, math
def pct(p, w):
    if w == 0: return ['  0.0%', '0.0%', ' 0.00 ', ' 0.0%', '( 0.0%)']
    r = p / w
    t = int(r * 1000 + 0.5)
    high = ' 0.00 ' if p == 0 else '%2d.%02d ' % (int(r * 100), int(r * 10000) % 100)
    return ['%5.1f%%' % (r * 100), '%.1f%%' % (r * 100), high,
            ' 100%' if t >= 1000 else '%2d.%d%%' % (t // 10, t % 10),
            '( 100%)' if t >= 1000 else '(%2d.%d%%)' % (t // 10, t % 10)]
def err(a, b):
    if b == 0: return ['  0.0%', '  0.0%', '    0%', '0%', '(0.0%)', '  0.0%']
    r = a / b if a < b else b / a
    t = int(r * 1000 + 0.5)
    return ['%5.1f%%' % (100 - r * 100), '%5.1f%%' % (r * 100), '  %3d%%' % int(r * 100 + 0.5),
            '%d%%' % int(r * 100 + 0.5), '(%.1f%%)' % (r * 100),
            '  100%' if t >= 1000 else ' %2d.%d%%' % (t // 10, t % 10)]
for arg in sys.argv[1:]:
    p, w = map(int, arg.split('/'))
    print('|'.join(pct(p, w) + err(p, w)))
)";
    // The script goes in with -c and each pair follows as one "p/w" argument, so sys.argv[1:]
    // keeps the order of pairs.
    QStringList args { "-c", script };
    for (const auto& [p, w] : pairs)
        args << QString("%1/%2").arg(p).arg(w);
    QByteArray out;
    // A nonzero exit status, such as a Python error, stops the test before any line is compared.
    ASSERT_EQ(testsupport::runCommand("python3", args, 60000, &out), 0);
    // The trailing newline leaves an empty last element, so line i still belongs to pair i.
    const QList<QByteArray> lines = out.split('\n');
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto [p, w] = pairs[i];
        const QList<QByteArray> expected = lines[int(i)].split('|');
        // There are eleven fields: five from pct plus six from err.
        ASSERT_EQ(expected.size(), 11);
        // The order here must match the Python lists exactly, because field k is compared with
        // layout k.
        const std::vector<QByteArray> ours = { PercentOf(p, w), FlatPercentOf(p, w), HighPercentOf(p, w),
            PercentOf2(p, w), PercentOf2P(p, w), ErrorPercentOf(p, w), ErrorPercentOf1(p, w),
            ErrorPercentOf2(p, w), ErrorPercentOf3(p, w), ErrorPercentOf4(p, w), ErrorPercentOf5(p, w) };
        for (int k = 0; k < 11; ++k)
            EXPECT_EQ(ours[size_t(k)], expected[k]) << p << " of " << w << ", layout " << k;
        // PercentOf2B is checked against the PercentOf2 field, so the two must give the same text
        // for every pair.
        EXPECT_EQ(QByteArray(PercentOf2B(p, w)), expected[3]);
    }
}

TEST(Percentages, SeparateBuffersAndTheIntegerLayout)
{
    // b and s are kept across a PercentOf call, which must leave both texts as they were.
    char* b = PercentOf2B(1, 3);
    char* s = ShortPercentOf(2, 3);
    PercentOf(1, 2);
    EXPECT_STREQ(b, "33.3%");
    EXPECT_STREQ(s, "  67% ");
    struct Case {
        long part, whole;
        const char* text;
    } cases[] = {
        { 1, 3, "  33% " }, { 0, 0, "   0% " },
        { 2000000, 50, " 4000000% " }, // once divided by zero after scaling the counts down
        { 1000001, 3000003, "  33% " }, { 300000000, 600000000, "  50% " }, // beyond 32-bit products
    };
    // For 2000000/50, 2000000 / 50 = 40000, so the expected text is 4000000 percent.
    for (const Case& c : cases)
        EXPECT_STREQ(ShortPercentOf(c.part, c.whole), c.text) << c.part << "/" << c.whole;
    // Negative counts give the fixed text instead of an infinite ratio.
    EXPECT_STREQ(ErrorPercentOf2(0, -5), "    0%");
    // ErrorPercentOf5 gives its zero-whole text, "  0.0%", for a negative part as well.
    EXPECT_STREQ(ErrorPercentOf5(-3, 5), "  0.0%");
    // With a = 0 below b, r is 0 and the "%d%%" layout gives "0%" with no padding.
    EXPECT_STREQ(ErrorPercentOf3(0, 7), "0%");
    // A percentage far beyond 100 is cut to the buffer, never written past it.
    EXPECT_LT(std::strlen(PercentOf(LONG_MAX, 1)), 32u);
}

TEST(NumberTexts, SeparatorsDecimalsAndExponents)
{
    // A width of 0 gives the bare text. A larger width pads with blanks on the right, and a
    // smaller width cuts, as 1234 at width 2 gives "1,". A width of 200 is held to the padded text
    // shown.
    struct Commas {
        long value;
        int width;
        const char* text;
    } commas[] = { { -123, 0, "-123" }, { -1234, 0, "-1,234" }, { -123456, 0, "-123,456" },
        { 1234567, 0, "1,234,567" }, { 100, 0, "100" }, { -123456, 12, "-123,456    " }, { 1234, 2, "1," },
        { LONG_MIN, 0, "-9,223,372,036,854,775,808" }, { 5, 200, "5                              " } };
    for (const Commas& c : commas)
        EXPECT_STREQ(AddCommas(c.value, c.width), c.text) << c.value << " " << c.width;
    EXPECT_STREQ(Strip(42), "42");
    EXPECT_STREQ(Strip(-42L), "-42");

    // The decimals argument is a minimum count. 2.0 at 2 gives "2.00", while 1.2345 at 2 keeps all
    // four decimals and 2.5 at 0 keeps its one.
    struct Decimals {
        double value;
        int decimals;
        const char* text;
    } decimals[] = { { 2.0, 2, "2.00" }, { 1.2345, 2, "1.2345" }, { 2.5, 0, "2.5" }, { 2.0, 0, "2" },
        { 20.0, 0, "20" }, { -0.5, 3, "-0.500" } };
    for (const Decimals& c : decimals)
        EXPECT_STREQ(StripF(c.value, c.decimals), c.text) << c.value;
    // Even a value of 1e30 must give a text shorter than 30 characters.
    EXPECT_LT(std::strlen(StripF(1e30, 2)), 30u);
    EXPECT_STREQ(Unum3String(1234), "1.234");
    EXPECT_STREQ(Unum3String(-1234), "-1.-234");

    // The exponent form fits the text into n characters: 12345 with n = 3 becomes "1e4", and
    // 123456 with n = 4 becomes "12e4". A value that cannot fit, as 12345 with n = 2, is written
    // whole.
    struct Enum {
        int value, n;
        const char* text;
    } enums[] = { { 12345, 3, "1e4" }, { 123456, 4, "12e4" }, { 999, 3, "999" }, { 12345, 2, "12345" },
        { INT_MAX, 9, "2147483e3" }, { INT_MAX, 12, "2147483e3" },
        // A negative value is always below 10^n: written whole, never as "-0e5".
        { -12345, 3, "-12345" }, { -12345, 4, "-12345" }, { -100, 3, "-100" }, { -99, 3, "-99" },
        { INT_MIN, 3, "-2147483648" } };
    for (const Enum& c : enums) {
        // Sixteen bytes hold the longest text, "-2147483648", plus its terminator.
        char dest[16];
        // The return value is the length of the text written to dest.
        EXPECT_EQ(ConvertToEnum(dest, c.value, c.n), int(std::strlen(c.text))) << c.value << " " << c.n;
        EXPECT_STREQ(dest, c.text) << c.value << " " << c.n;
    }
}

TEST(NumberTexts, ColumnLetters)
{
    // Columns are counted from 1 in base 26 with no zero digit: 53 = 2 × 26 + 1 gives "BA". 702
    // ("ZZ") is the last one accepted; 703 and values of 0 or less give an empty text.
    const std::pair<int, const char*> cases[] = { { 1, "A" }, { 26, "Z" }, { 27, "AA" }, { 52, "AZ" },
        { 53, "BA" }, { 702, "ZZ" }, { 703, "" }, { 0, "" }, { -4, "" } };
    for (const auto& [n, text] : cases)
        EXPECT_STREQ(LetterForColNum(n), text) << n;
    // The first result must still read "A" after nineteen later calls.
    char* first = LetterForColNum(1);
    for (int i = 0; i < 19; ++i)
        LetterForColNum(2);
    EXPECT_STREQ(first, "A") << "a ring of twenty";
}

TEST(RangeLists, WriteReadAndRoundTrip)
{
    // Positions 1 to 9 are read, so the unset 4 and 6 split the runs, and index 0 and indices 10
    // and 11 take no part.
    int flags[12] = { 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0 };
    EXPECT_STREQ(FormRangeString(flags, 0, 1, 9), "1-3,5,7-9");
    // A width of 12 pads the same list with blanks up to twelve characters.
    EXPECT_STREQ(FormRangeString(flags, 12, 1, 9), "1-3,5,7-9   ");

    struct Case {
        const char* text;
        bool inside;
        // inside is the expected return value. "3-1, 9" returns false because 9 lies beyond last =
        // 5, while the reversed range still sets 1 to 3.
        const char* set; // flags 1..last, last being the length of this text
    } cases[] = {
        { "3-1, 9", false, "11101" },
        { "-2", true, "11000" },
        { "4-", true, "00011" },
        { "7--", true, "0000001111" }, // ends with a minus: runs to the last
        { "-", true, "00000" },
        { "1-2-3", true, "11000" },
        { " a2b ,, 4 ", true, "01010" },
        { "0-99999999999", false, "11111" },
    };
    for (const Case& c : cases) {
        const int last = int(std::strlen(c.set));
        // The vector is one longer at each end and filled with 9, so any write outside first..last
        // shows up as a changed sentinel.
        std::vector<int> got(size_t(last + 2), 9);
        EXPECT_EQ(UndoRangeString(c.text, got.data(), 1, last), c.inside) << c.text;
        std::string set;
        for (int n = 1; n <= last; ++n)
            set += char('0' + got[size_t(n)]);
        EXPECT_EQ(set, c.set) << c.text;
        EXPECT_EQ(got[0], 9) << "flags outside first..last stay";
        EXPECT_EQ(got[size_t(last + 1)], 9);
    }
    int wide[4] = {};
    // This is the char16_t overload. Setting 1 and 3 gives 1 + 4 = 5 in the weighted sum, and a
    // set 2 would add 2.
    EXPECT_TRUE(UndoRangeString(u"1,3", wide, 1, 3));
    EXPECT_EQ(wide[1] + wide[2] * 2 + wide[3] * 4, 5);

    // Every other flag over 1..300 needs a long list: written whole, and read back the same.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // The first hundred rounds use 40 flags and the rest use 300, so short and long lists are
        // both round-tripped.
        const int last = round < 100 ? 40 : 300;
        // Index 0 is never written and stays 0 in both vectors, so the whole vectors can be
        // compared.
        std::vector<int> original(size_t(last + 1)), back(size_t(last + 1));
        for (int n = 1; n <= last; ++n)
            original[size_t(n)] = round == 0 ? n % 2 : int(random() % 2);
        const std::string text = FormRangeString(original.data(), 0, 1, last);
        EXPECT_TRUE(UndoRangeString(text.c_str(), back.data(), 1, last));
        ASSERT_EQ(back, original) << text;
    }
}
