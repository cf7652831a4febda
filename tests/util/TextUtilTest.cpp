// Text helpers and the comma-separated field scanners.
#include "util/TextUtil.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A writable copy of a line, as the scanners need.
struct Line {
    // The copy takes the terminator too, so data() is a writable C string the scanners can move
    // through.
    explicit Line(const char* text)
        : bytes(text, text + std::strlen(text) + 1)
    {
    }
    char* data() { return bytes.data(); }
    std::vector<char> bytes;
};

} // namespace

TEST(FieldScanners, ReadTheFourFieldLineWithAQuotedComma)
{
    // Four fields: 12, an empty field that reads as 0, a quoted field whose comma belongs to the
    // text, and a last field with no comma after it.
    Line line("12,,\"a,b\",x");
    int first = -1, second = -1;
    char text[16] = "untouched";
    char* cursor = ScanForNumber(line.data(), first);
    cursor = ScanForNumber(cursor, second);
    cursor = ScanForString(cursor, text);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, 0);
    EXPECT_STREQ(text, "a,b");
    cursor = ScanForString(cursor, text);
    EXPECT_STREQ(text, "x");
    // The last field has no comma after it, so the cursor comes back null.
    EXPECT_EQ(cursor, nullptr);
    // A cursor at an end comes back unchanged, the output untouched.
    int kept = 7;
    // The cursor left after the final field can be passed in again: it stays null and the output
    // keeps its value.
    EXPECT_EQ(ScanForNumber(cursor, kept), nullptr);
    EXPECT_EQ(kept, 7);
}

TEST(FieldScanners, StringFieldsQuotedUnterminatedAndBounded)
{
    struct Case {
        const char* line;
        const char* value; // null: output untouched
        const char* next; // the rest of the line at the next cursor, null for none
    } cases[] = {
        { "\"ab", nullptr, nullptr },
        { "\"ab\"cd,x", "ab", "cd,x" },
        { "\"ab\",x", "ab", "x" },
        { "\"\",x", "", "x" },
        { "abc,", "abc", "" },
        { "abc", "abc", nullptr },
    };
    for (const Case& c : cases) {
        Line line(c.line);
        char out[16] = "old";
        char* next = ScanForString(line.data(), out);
        EXPECT_STREQ(out, c.value ? c.value : "old") << c.line;
        if (c.next)
            EXPECT_STREQ(next, c.next) << c.line;
        else
            EXPECT_EQ(next, nullptr) << c.line;
        // The line itself is left as it was.
        EXPECT_STREQ(line.data(), c.line);
    }
    // The bounded form never writes past its buffer.
    Line longField("abcdefghijklmnop,z");
    // The buffer is prefilled with '#', so any byte written past the bound would show.
    char small[6];
    std::memset(small, '#', sizeof small);
    // The bound of 5 counts the terminator, so four characters are copied and small[5] keeps its
    // '#'. The cursor still moves past the whole field.
    char* next = ScanForString(longField.data(), small, 5);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(small[5], '#');
    EXPECT_STREQ(next, "z");
    QString wide;
    Line latin("caf\xe9,1");
    // The QString overload reads bytes as Latin-1, so 0xE9 becomes é.
    ScanForString(latin.data(), wide);
    EXPECT_EQ(wide, QString::fromUtf8("café"));
}

TEST(FieldScanners, TenthNumbersTakeOneDecimalAndKeepTheSign)
{
    struct Case {
        const char* field;
        int tenths;
    } cases[] = {
        { "12.5", 125 }, { "12.25", 122 }, // further decimals are ignored, not added as tenths
        { "12.05", 120 }, { "-1.5", -15 }, { "-0.5", -5 }, { "7", 70 }, { "12.", 120 }, { "", 0 }, { "x", 0 },
        { "99999999999", 2147483647 }, // saturates rather than overflowing
        { "+6", 60 }, { "-+74", 0 }, { "++6", 0 }, { "--5", 0 }, { "- 5", 0 }, // one sign, then the number
    };
    for (const Case& c : cases) {
        // A ",9" is appended to every field, so each case also checks that the cursor stops at the
        // next field.
        Line line((std::string(c.field) + ",9").c_str());
        // The value starts at 1234, so the "" and "x" cases show that an unreadable field still
        // writes 0.
        int value = 1234;
        char* next = ScanForTenthNumber(line.data(), value);
        EXPECT_EQ(value, c.tenths) << c.field;
        EXPECT_STREQ(next, "9");
        unsigned int u = 0;
        // The unsigned overload must give the same bits, so -15 tenths compare as their unsigned
        // conversion.
        ScanForTenthNumber(line.data(), u);
        EXPECT_EQ(u, static_cast<unsigned int>(c.tenths)) << c.field;
    }
}

TEST(FieldScanners, DatesTimesBoolsAndCharsNeedTheirShape)
{
    // The -1 values mark outputs that were never written.
    int m = -1, d = -1, y = -1;
    Line loose("3/4/2022,x");
    ScanForDate(loose.data(), m, d, y);
    EXPECT_EQ(m, -1) << "a date must start with two digits";
    Line padded("03/04/2022,x");
    EXPECT_STREQ(ScanForDate(padded.data(), m, d, y), "x");
    // The three results are packed into one number: 3 × 10000 + 4 × 100 + 22 = 30422.
    EXPECT_EQ(m * 10000 + d * 100 + y % 100, 30422);

    int h = -1, mi = -1, s = -1, hu = -1;
    Line time("23:59:58.75,");
    ScanForTime(time.data(), h, mi, s, hu);
    // The four parts are packed as 23 × 10^6 + 59 × 10^4 + 58 × 100 + 75 = 23595875.
    EXPECT_EQ(h * 1000000 + mi * 10000 + s * 100 + hu, 23595875);
    Line notTime("33:00:00");
    h = -1;
    // An hour of 33 is rejected, and the three-output overload leaves h untouched.
    ScanForTime(notTime.data(), h, mi, s);
    EXPECT_EQ(h, -1);

    struct BoolCase {
        const char* field;
        bool expected;
    } bools[] = { { "1", true }, { "10", false }, { "0", false }, { "yes", true /* untouched */ } };
    for (const BoolCase& c : bools) {
        Line line(c.field);
        bool value = true;
        ScanForBool(line.data(), value);
        EXPECT_EQ(value, c.expected) << c.field;
    }
    Line empty(",a");
    char ch = 0;
    // An empty field gives its comma as the character, and the cursor moves on to "a".
    EXPECT_STREQ(ScanForChar(empty.data(), ch), "a");
    EXPECT_EQ(ch, ',');
}

TEST(TextHelpers, WidthPaddingAndRepetition)
{
    char text[32] = "abc";
    // ForceWidth pads or cuts the text in place and returns it. A negative width gives the empty
    // text.
    EXPECT_STREQ(ForceWidth(text, 5), "abc  ");
    EXPECT_STREQ(ForceWidth(text, 2), "ab");
    EXPECT_STREQ(ForceWidth(text, -3), "");
    // The repeat count is held to 999 characters.
    EXPECT_EQ(std::strlen(Reps(5000, ' ')), 999u);
    EXPECT_STREQ(Reps(0, 'x'), "");
    EXPECT_STREQ(Reps(3, 'x'), "xxx");
    char pad[16];
    char source[] = "abcdef";
    // SpacePad cuts the source to the width or pads it with blanks up to the width.
    EXPECT_STREQ(SpacePad(pad, source, 4), "abcd");
    EXPECT_STREQ(SpacePad(pad, source, 8), "abcdef  ");
    char filled[8] = "ab";
    EXPECT_EQ(ZeroFill(filled, 6), 6);
    char garbage[] = "a\tb\x01\xe9z";
    // The tab, the 0x01 control byte and the 0xE9 byte each become a blank, and the return value
    // counts them.
    EXPECT_EQ(KillGarbage(garbage), 3);
    EXPECT_STREQ(garbage, "a b  z");
}

TEST(TextHelpers, CopiesWidenByLatin1AndNarrowByDropping)
{
    char16_t wide[8];
    // Bytes from 0x80 up widen to U+0080..U+00FF, whatever the locale.
    EXPECT_EQ(strzcpy(wide, "\xe9\x80z", 7), 3);
    EXPECT_EQ(wide[0], u'\u00e9');
    EXPECT_EQ(wide[1], u'\u0080');
    EXPECT_EQ(wide[3], 0);
    EXPECT_EQ(strcpy(wide, "\xff"), 1);
    EXPECT_EQ(wide[0], u'\u00ff');

    char narrow[8];
    // The euro sign, above 255, is dropped and é is kept, so the count of 4 gives "abéc".
    strzcpy(narrow, u"a\u20acb\u00e9cdefg", 4);
    EXPECT_STREQ(narrow,
        "ab\xe9"
        "c");
    // strzcpykill also drops the leading and trailing blanks.
    EXPECT_STREQ(strzcpykill(narrow, u"  x y  ", 7), "x y");
    // A negative count writes only the terminator.
    narrow[0] = 'q';
    strzcpy(narrow, "abc", -5);
    EXPECT_STREQ(narrow, "");
    strzcpy(wide, u"abc", -1);
    EXPECT_EQ(wide[0], 0);
}

TEST(TextHelpers, MixedComparisonsFoldAsciiOnly)
{
    char16_t upper[] = u"ABC";
    char lower[] = "abc";
    EXPECT_EQ(stricmp(upper, "abc"), 0);
    EXPECT_EQ(stricmp(lower, u"ABC"), 0);
    EXPECT_EQ(stricmp(upper, u"abc"), 0);
    EXPECT_NE(stricmp(upper, "abd"), 0);
    EXPECT_EQ(strnicmp(upper, "abX", 2), 0);
    // With no folding, 'A' (65) sorts before 'a' (97).
    EXPECT_LT(strcmp(upper, "abc"), 0);
    EXPECT_EQ(strcmp(lower, u"abc"), 0);
    // Characters above 255 are dropped before a mixed comparison, not in the wide one.
    char16_t euro[] = u"a\u20acb";
    char16_t plain[] = u"ab";
    EXPECT_EQ(strcmp(euro, "ab"), 0);
    EXPECT_NE(strcmp(euro, plain), 0);
    // Latin-1 letters are no ASCII letters: no folding.
    char16_t eAcute[] = u"\u00e9";
    EXPECT_NE(stricmp(eAcute, "\xc9"), 0);

    char hay[] = "Hello World";
    char needle[] = "WORLD";
    EXPECT_EQ(stristr(hay, needle), hay + 6);
    // A third argument of false turns off case folding, so "WORLD" is no longer found.
    EXPECT_EQ(stristr(hay, needle, false), nullptr);
}

TEST(TextHelpers, TestsClampsAndPositions)
{
    // Only upper-case letters count as hex digits here: 'a' is rejected and 'F' is accepted.
    EXPECT_FALSE(IsAHexDigit('a'));
    EXPECT_TRUE(IsAHexDigit('F'));
    EXPECT_TRUE(IsADigit('0'));
    EXPECT_EQ(LastCharacter(QString()), 0);
    EXPECT_EQ(LastCharacter(std::string()), 0);
    // The last byte comes back as a signed char: 0xE9 is 233, and 233 − 256 = −23.
    EXPECT_EQ(LastCharacter(std::string("a\xe9")), -23);
    EXPECT_EQ(atoi(u" -42x"), -42);

    int v = 7;
    // When low is above high, the low bound wins because it is tested first.
    range(v, 10, 5);
    EXPECT_EQ(v, 10) << "low is tested first";
    v = 20;
    range(&v, 0, 15);
    EXPECT_EQ(v, 15);
    double dv = -2.5;
    range(dv, -1.0, 1.0);
    EXPECT_EQ(dv, -1.0);
    EXPECT_EQ(dabs(-3.0), 3.0);

    char list[] = "a,b,c";
    // The count is the number of commas to skip: 0 gives the start of the list, and skipping more
    // commas than the list holds gives null.
    EXPECT_STREQ(ValAfterComma(list, 2), "c");
    EXPECT_EQ(ValAfterComma(list, 3), nullptr);
    EXPECT_EQ(ValAfterComma(list, 0), list);
    char digits[] = "AB12345678901";
    // The digits start at index 2; a count of 20 stops after nine digits, and a start or count out
    // of range gives 0.
    EXPECT_EQ(ValueAt(digits, 2, 3), 123);
    EXPECT_EQ(ValueAt(digits, 2, 20), 123456789);
    EXPECT_EQ(ValueAt(digits, 20, 3), 0);
    EXPECT_EQ(ValueAt(digits, -1, 3), 0);
    EXPECT_EQ(ValueAt(digits, 2, -3), 0);
}
