// The viewer and editor window's decisions without widgets: bytes to lines and back, the hex dump's
// layout (checked against the system's hexdump where the two agree), and the downward search.
#include "device/EditFileText.h"
#include "../support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Bytes 0 to 255 in order, 256 in all.
QByteArray allByteValues()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

// Space-separated hex, so that a failing byte comparison is readable.
QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex(' ');
}

// ---- Lines ----------------------------------------------------------------------------------------

struct LinesCase {
    const char* name;
    QByteArray bytes;
    QStringList lines;
    std::vector<LineBreak> breaks;
    LineBreak usual;
};

// Cases with an empty lines list only check the round trip and the invariants that follow.
class TextFileLinesTest : public ::testing::TestWithParam<LinesCase> { };

TEST_P(TextFileLinesTest, SplitsIntoLinesAndGivesBackTheSameBytes)
{
    const LinesCase& c = GetParam();
    const TextFileLines lines = TextFileLines::fromBytes(c.bytes);
    if (!c.lines.isEmpty()) {
        EXPECT_EQ(lines.Lines, c.lines);
        EXPECT_EQ(lines.Breaks, c.breaks);
        EXPECT_EQ(lines.Usual, c.usual);
    }
    // Breaks always has one entry per line, and the last line never has a break. A file that ends
    // in a break therefore ends with an empty line, as in "a\r\nb\r\n" giving "a", "b", "".
    EXPECT_EQ(lines.Breaks.size(), static_cast<size_t>(lines.Lines.size()));
    EXPECT_EQ(lines.Breaks.back(), LineBreak::None);
    const QByteArray back = lines.toBytes();
    EXPECT_EQ(back, c.bytes) << "expected " << hex(c.bytes).constData() << "\n saw " << hex(back).constData();
}

using LB = LineBreak;
// Usual is the most frequent break, and LF when there is none. The ties in these cases resolve to
// CR LF before LF before CR: see Mixed (one each gives CRLF) and LfCrIsTwoBreaks (LF and CR give
// LF). "\r\r\n" reads as a lone CR followed by CR LF, while "\n\r" is two breaks.
INSTANTIATE_TEST_SUITE_P(AwkwardFiles, TextFileLinesTest,
    ::testing::Values(LinesCase { "Empty", "", { "" }, { LB::None }, LB::LF },
        LinesCase { "NoBreak", "abc", { "abc" }, { LB::None }, LB::LF },
        LinesCase {
            "CrLfWithFinal", "a\r\nb\r\n", { "a", "b", "" }, { LB::CRLF, LB::CRLF, LB::None }, LB::CRLF },
        LinesCase { "LfNoFinal", "a\nb", { "a", "b" }, { LB::LF, LB::None }, LB::LF },
        LinesCase { "CrOnly", "a\rb\r", { "a", "b", "" }, { LB::CR, LB::CR, LB::None }, LB::CR },
        LinesCase { "Mixed", "a\r\nb\nc\rd", { "a", "b", "c", "d" }, { LB::CRLF, LB::LF, LB::CR, LB::None },
            LB::CRLF },
        LinesCase {
            "CrThenCrLf", "\r\r\n\n", { "", "", "", "" }, { LB::CR, LB::CRLF, LB::LF, LB::None }, LB::CRLF },
        LinesCase { "LfCrIsTwoBreaks", "x\n\ry", { "x", "", "y" }, { LB::LF, LB::CR, LB::None }, LB::LF },
        LinesCase { "MostlyLf", "1\n2\n3\r\n", { "1", "2", "3", "" }, { LB::LF, LB::LF, LB::CRLF, LB::None },
            LB::LF },
        LinesCase { "Nul", QByteArray("a\0b\0\r\n", 6), {}, {}, LB::LF },
        LinesCase { "HighBytes", "\x80\xA0\xFF\xE9\r\n\x85", {}, {}, LB::LF },
        LinesCase { "EveryByte", allByteValues(), {}, {}, LB::LF }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFileLines, LeavesOutCharactersThatAreNotLatin1)
{
    // With the encoding left at its default, toBytes writes é as E9 and leaves out €, which is why
    // the encoding test refuses such a save.
    TextFileLines lines;
    lines.Lines = { QString::fromUtf8("a\u20acb\u00e9") };
    lines.Breaks = { LineBreak::None };
    EXPECT_EQ(lines.toBytes(), QByteArray("ab\xE9"));
}

// Describes an edit: the first edited line, how many breaks the edit added, and the line count
// afterwards. expected is the break list that must remain, one break per gap between lines.
struct FollowCase {
    const char* name;
    int firstLine;
    int addedBreaks;
    int lineCount;
    std::vector<LineBreak> expected;
};

class FollowLineBreaksTest : public ::testing::TestWithParam<FollowCase> { };

// Lines a, b, c, d with the breaks CR LF, LF, CR; the usual break is CR LF.
TEST_P(FollowLineBreaksTest, KeepsTheBreaksOutsideTheEdit)
{
    const FollowCase& c = GetParam();
    std::vector<LineBreak> breaks { LB::CRLF, LB::LF, LB::CR };
    FollowLineBreaks(breaks, c.firstLine, c.addedBreaks, c.lineCount, LB::CRLF);
    EXPECT_EQ(breaks, c.expected);
}

// JoinBAndC (3 lines) drops b's LF, and DeleteLinesBAndC (2 lines) keeps only a's CR LF. SplitC
// puts the usual CR LF after the first part of c and leaves c's CR after the second part. Pasting
// two lines into a adds two CR LFs ahead of the old breaks. A single remaining line keeps no
// breaks.
INSTANTIATE_TEST_SUITE_P(Edits, FollowLineBreaksTest,
    ::testing::Values(FollowCase { "TypingInALine", 1, 0, 4, { LB::CRLF, LB::LF, LB::CR } },
        FollowCase { "JoinBAndC", 1, 0, 3, { LB::CRLF, LB::CR } },
        FollowCase { "DeleteLinesBAndC", 1, 0, 2, { LB::CRLF } },
        FollowCase { "SplitC", 2, 1, 5, { LB::CRLF, LB::LF, LB::CRLF, LB::CR } },
        FollowCase { "PasteTwoLinesIntoA", 0, 2, 6, { LB::CRLF, LB::CRLF, LB::CRLF, LB::LF, LB::CR } },
        FollowCase { "ReplaceAcrossLinesKeepingTheirNumber", 1, 1, 4, { LB::CRLF, LB::LF, LB::CR } },
        FollowCase { "EverythingCleared", 0, 0, 1, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hex dump -------------------------------------------------------------------------------------

TEST(HexDump, HeaderNamesTheFileBetweenTwoRules)
{
    // A rule is 79 dashes, the same width as a full dump line.
    const QString rule(79, '-');
    EXPECT_EQ(hexdump::header("log.txt"), rule + "\nHEX VIEW OF FILE: \"log.txt\"\n" + rule + "\n");
    // An empty file shows the header only.
    EXPECT_EQ(hexdump::dump("e", {}), rule + "\nHEX VIEW OF FILE: \"e\"\n" + rule);
}

// One dump line: the offset of its first byte, up to 16 bytes, and the exact text expected.
struct DumpLineCase {
    const char* name;
    qint64 offset;
    QByteArray bytes;
    QString expected;
};

class HexDumpLineTest : public ::testing::TestWithParam<DumpLineCase> { };

TEST_P(HexDumpLineTest, MatchesTheLayout)
{
    const DumpLineCase& c = GetParam();
    const QString got = hexdump::line(c.offset, c.bytes.constData(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(got, c.expected);
    // The offset and byte columns are always padded to 63 characters, followed by one character
    // per byte. For example, "00000000:" (9) plus 8 × " 41" (24), " -" (2), 8 × " 49" (24) and 4
    // spaces gives 63, and 16 characters make 79.
    EXPECT_EQ(got.size(), 63 + c.bytes.size());
}

// The " -" appears only once there is a ninth byte, and its place is otherwise taken by padding.
// NUL, tab, LF and CR show as blanks in the character column, while 0x01 and 0x7F show as
// themselves and high bytes as their Latin1 characters.
INSTANTIATE_TEST_SUITE_P(Lines, HexDumpLineTest,
    ::testing::Values(DumpLineCase { "Full", 0, "ABCDEFGHIJKLMNOP",
                          "00000000: 41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP" },
        DumpLineCase { "OneByte", 0x10, "Q", "00000010: 51" + QString(51, ' ') + "Q" },
        DumpLineCase { "EightBytesNoDash", 0x20, "12345678",
            "00000020: 31 32 33 34 35 36 37 38" + QString(30, ' ') + "12345678" },
        DumpLineCase { "NineBytesDash", 0xABCDEF0, "123456789",
            "0ABCDEF0: 31 32 33 34 35 36 37 38 - 39" + QString(25, ' ') + "123456789" },
        DumpLineCase { "BlanksForNulTabLfCr", 0, QByteArray("\0\t\n\rA\x01\x7F", 7),
            "00000000: 00 09 0A 0D 41 01 7F" + QString(33, ' ') + "    A" + QChar(1) + QChar(0x7F) },
        DumpLineCase { "HighBytesAsLatin1", 0, "\xE9\xFF\xA0",
            "00000000: E9 FF A0" + QString(45, ' ') + QChar(0xE9) + QChar(0xFF) + QChar(0xA0) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexDump, AgreesWithTheSystemHexdumpOnOffsetsAndByteColumns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bytes.bin");
    QByteArray bytes;
    // 4096 + 17 = 4113 bytes give 257 full lines and a last line of one byte. Adding i / 256
    // shifts the pattern every 256 bytes, so lines do not repeat.
    for (int i = 0; i < 4096 + 17; ++i)
        bytes.append(static_cast<char>((i * 37 + i / 256) & 0xFF));
    testsupport::writeFile(path, bytes);
    QByteArray out;
    ASSERT_EQ(
        testsupport::runCommand("hexdump",
            { "-v", "-e", "\"%08.8_ax:\" 8/1 \" %02X\" \" -\" 8/1 \" %02X\" \"\\n\"", path }, 10000, &out),
        0);
    const QStringList theirs = QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts);
    // mid(3) skips the rule, title and rule of the header.
    const QStringList ours = hexdump::dump("bytes.bin", bytes).split('\n').mid(3);
    ASSERT_EQ(ours.size(), theirs.size());
    for (qsizetype i = 0; i < ours.size(); ++i) {
        // hexdump writes the offset in lower case and always a " -"; a last line of 8 bytes or fewer differs.
        if (i == ours.size() - 1 && bytes.size() % 16 <= 8 && bytes.size() % 16 != 0)
            continue;
        // Upper-casing only the 9 offset characters lets the first 59 characters compare: the
        // offset and both byte halves, before the character column.
        const QString expected = theirs[i].left(9).toUpper() + theirs[i].mid(9);
        EXPECT_EQ(ours[i].left(59), expected.left(59)) << "line " << i;
    }
    // The last line carries the 17th-from-last byte onwards: one value after 4096 + 16 bytes.
    EXPECT_EQ(ours.last().left(12),
        "00001010: "
            + QString::number(static_cast<unsigned char>(bytes.back()), 16).toUpper().rightJustified(2, '0'));
}

TEST(HexDump, EveryLineOfEveryByteValueIsOneLineOf79Characters)
{
    const QStringList lines = hexdump::dump("all", allByteValues()).split('\n');
    // 256 bytes make exactly 16 full lines after the 3 header lines.
    ASSERT_EQ(lines.size(), 3 + 16);
    for (qsizetype i = 3; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 79) << lines[i].toStdString();
}

// ---- Search ---------------------------------------------------------------------------------------

struct FindCase {
    // A downward search: the text, the pattern, the start position, two options, and the expected
    // index, or -1 when nothing is found.
    const char* name;
    QString text;
    QString what;
    qsizetype from;
    bool matchCase;
    bool wholeWord;
    qsizetype expected;
};

class FindDownTest : public ::testing::TestWithParam<FindCase> { };

TEST_P(FindDownTest, FindsTheFirstMatchDownwards)
{
    const FindCase& c = GetParam();
    SearchOptions options;
    options.MatchCase = c.matchCase;
    options.WholeWord = c.wholeWord;
    EXPECT_EQ(FindDown(c.text, c.what, c.from, options), c.expected);
}

// A match must start at or after from, so NothingBelow misses the "ab" at 0. In
// WholeWordSkipsParts, the "cat" in "concat" has a letter before it and "cat_x" has an underscore
// after it, so the match is at 17. A digit also joins a word, so "v12" is skipped. É and é fold
// together without MatchCase. U+2029, Qt's paragraph separator, stops a match from crossing lines.
INSTANTIATE_TEST_SUITE_P(Cases, FindDownTest,
    ::testing::Values(FindCase { "IgnoresCaseByDefault", "Log FILE file", "file", 0, false, false, 4 },
        FindCase { "MatchCase", "Log FILE file", "file", 0, true, false, 9 },
        FindCase { "FromAPosition", "ab ab ab", "ab", 1, false, false, 3 },
        FindCase { "AtTheEnd", "xxab", "ab", 0, false, false, 2 },
        FindCase { "NothingBelow", "ab xx", "ab", 1, false, false, -1 },
        FindCase { "EmptyNeverMatches", "abc", "", 0, false, false, -1 },
        FindCase { "PatternLongerThanText", "ab", "abc", 0, false, false, -1 },
        FindCase { "WholeWordSkipsParts", "cat concat cat_x cat", "cat", 1, false, true, 17 },
        FindCase { "WholeWordDigitsJoin", "v1 v12 v1.", "v1", 1, false, true, 7 },
        FindCase { "WholeWordAtStart", "cat.", "cat", 0, false, true, 0 },
        FindCase { "Latin1CaseFolding", QString::fromLatin1("caf\xC9 caf\xE9"),
            QString::fromLatin1("CAF\xC9"), 1, false, false, 5 },
        FindCase { "NotAcrossLines", QString("ab") + QChar(0x2029) + "c", "bc", 0, false, false, -1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindAllDown, GivesNonOverlappingMatchesFromThePosition)
{
    // After a match at 0, the search resumes at 2, not 1, so "aaaaa" gives 0 and 2. A match at 4
    // would need a fifth and sixth character.
    EXPECT_EQ(FindAllDown("aaaaa", "aa", 0, {}), (QList<qsizetype> { 0, 2 }));
    EXPECT_EQ(FindAllDown("x a x a x", "x", 1, {}), (QList<qsizetype> { 4, 8 }));
    SearchOptions whole;
    whole.WholeWord = true;
    // "top" at 3 fails the whole-word test, so only 0 and 7 remain.
    EXPECT_EQ(FindAllDown("to top to", "to", 0, whole), (QList<qsizetype> { 0, 7 }));
    EXPECT_TRUE(FindAllDown("abc", "", 0, {}).isEmpty());
}

} // namespace
