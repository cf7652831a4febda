// The one rule for names that go to the logger, as the name edit (rename, new file, new folder) and the
// send of computer files apply it: both take and refuse the same names, a name taken becomes the
// logger's 8-bit bytes, and a refusal says what is wrong.
#include "device/ComputerFiles.h"
#include "device/DeviceReplies.h"

#include <gtest/gtest.h>

namespace {

// One name run through both the name edit's check and the send's check. A non-empty `bytes` marks
// a name both must take and gives the exact 8-bit form expected; an empty one marks a refusal, and
// then `why` is a piece the edit's reason must contain.
struct RuleCase {
    const char* what;
    QString name;
    QByteArray bytes; // the logger's bytes when taken; empty when refused
    const char* why = ""; // a part of the refusal
};

class DeviceNameRuleTest : public ::testing::TestWithParam<RuleCase> { };

// For each case the edit check and the send check must agree on taking or refusing, and a taken
// name must come back unchanged from the logger's bytes.
TEST_P(DeviceNameRuleTest, TheEditAndTheSendAgree)
{
    const RuleCase& c = GetParam();
    QByteArray bytes;
    // CheckDeviceName answers with an empty string when it takes the name, filling `bytes` with
    // the logger's form; any other answer is the reason for refusing, and `bytes` is not looked at
    // then.
    const QString typed = CheckDeviceName(c.name, bytes);
    // The send side gives only a refusal text, empty when the name would be sent, so the two
    // answers are first compared by emptiness.
    const QString sent = computerfiles::loggerNameRefusal(c.name);
    // This agreement is checked for every case before taken and refused cases part ways, so a name
    // the edit takes but the send refuses fails here even if the later checks pass.
    EXPECT_EQ(typed.isEmpty(), sent.isEmpty())
        << c.what << ": " << typed.toStdString() << " / " << sent.toStdString();
    if (c.bytes.isEmpty()) {
        // The edit's reason must hold the case's piece, e.g. "longer than 200" for 201 x's, or the
        // offending character in quotes for a sign the 8-bit code page lacks.
        EXPECT_TRUE(typed.contains(QString::fromUtf8(c.why))) << c.what << ": " << typed.toStdString();
        // The send's refusal must quote the name itself and embed the edit's reason whole, so a
        // refused paste and a refused rename word the same fault the same way.
        EXPECT_TRUE(sent.contains(c.name) && sent.contains(typed)) << c.what << ": " << sent.toStdString();
    } else {
        EXPECT_EQ(typed, QString()) << c.what;
        // Hex with blanks between bytes makes a failing comparison readable byte by byte; a
        // Latin-1 letter must come out as its single byte, not as a multi-byte UTF-8 sequence.
        EXPECT_EQ(bytes.toHex(' ').toStdString(), c.bytes.toHex(' ').toStdString()) << c.what;
        // DeviceText reads the bytes back as the listing would; getting the typed name again shows
        // that each taken character has exactly one byte and that nothing was trimmed, such as the
        // leading blank of the " log" case.
        EXPECT_EQ(DeviceText(bytes), c.name) << c.what << ": the listing shows the name back as it was";
    }
}

// Taken names come first, then refusals. The 200 and 201 x's pin the length limit at 200
// characters; leading and inner blanks are taken while a trailing blank or dot is refused, and
// blanks alone count as empty. Literals such as "Gr\xfc\xdf" "e.txt" are split because "\xdfe"
// would be read as one hex escape, 'e' being a hex digit. Test names are the case index, since the
// descriptions hold characters gtest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Names, DeviceNameRuleTest,
    ::testing::Values(RuleCase { "plain", "DATA.TXT", "DATA.TXT" },
        RuleCase { "blanks inside and in front", " log 2024-01-02.csv", " log 2024-01-02.csv" },
        RuleCase {
            "ASCII punctuation the logger takes", "a~b!#$%&'()+,-.;=@[]^_`{}", "a~b!#$%&'()+,-.;=@[]^_`{}" },
        RuleCase { "Latin-1 letters",
            QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                              "e.txt"),
            "Gr\xfc\xdf"
            "e.txt" },
        RuleCase { "Latin-1 signs", QString::fromUtf8("\xc2\xb0\x43 \xc2\xb1\xc2\xb5.csv"),
            "\xb0"
            "C \xb1\xb5.csv" },
        RuleCase { "200 characters", QString(200, 'x'), QByteArray(200, 'x') },
        RuleCase { "a sign beyond the code page", QString::fromUtf8("Preis \xe2\x82\xac.txt"), {},
            "\"\xe2\x82\xac\"" },
        RuleCase {
            "CJK", QString::fromUtf8("\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf.txt"), {}, "\"\xe3\x83\x87\"" },
        RuleCase { "a character beyond the first plane is named whole",
            QString::fromUtf8("a\xf0\x9f\x98\x80"), {}, "\"\xf0\x9f\x98\x80\"" },
        RuleCase { "a quote would end the command's name", "a\"b", {}, "\"" },
        RuleCase { "a separator", "a/b", {}, "/" }, RuleCase { "a backslash", "a\\b", {}, "\\" },
        RuleCase { "a colon", "a:b", {}, ":" }, RuleCase { "a wildcard", "a*b", {}, "*" },
        RuleCase { "a question mark", "a?b", {}, "?" }, RuleCase { "angle brackets", "a<b>", {}, "<" },
        RuleCase { "a bar", "a|b", {}, "|" }, RuleCase { "empty", "", {}, "empty" },
        RuleCase { "blanks only", "   ", {}, "empty" }, RuleCase { "dot", ".", {}, "not names" },
        RuleCase { "dot dot", "..", {}, "not names" },
        RuleCase { "a trailing blank", "trail ", {}, "end with" },
        RuleCase { "a trailing dot", "trail.", {}, "end with" },
        RuleCase { "a TAB", "tab\there", {}, "control" },
        RuleCase { "a CR would end the command", "line\rDEL x", {}, "control" },
        RuleCase { "a C1 control", QString("a") + QChar(0x85), {}, "control" },
        RuleCase { "NUL", QString("nul") + QChar(0), {}, "control" },
        RuleCase { "201 characters", QString(201, 'x'), {}, "longer than 200" }),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::to_string(info.index); });

} // namespace

namespace {

// Names the logger lists: which commands may carry back, and how each is shown.
struct ListedCase {
    const char* what;
    // The raw bytes as the logger lists them, not typed text, so they may hold anything, including
    // a slash or a drive prefix that no edit could produce.
    QByteArray name;
    const char* why; // a part of the refusal; empty when the name can be worked on
    // What VisibleDeviceText must make of the bytes; it is checked for refused names as well as
    // workable ones.
    QString shown;
};

class ListedNameTest : public ::testing::TestWithParam<ListedCase> { };

// Each listed name gets three checks: its own refusal, its shown form, and the refusal of a path
// that passes through it as a folder.
TEST_P(ListedNameTest, ShownAndRefusedOrTaken)
{
    const ListedCase& c = GetParam();
    // ListedNameRefusal judges the logger's bytes; an empty answer means commands may name the
    // file.
    const QString why = ListedNameRefusal(c.name);
    // `why` is a C string, so a zero first character is the test for the empty literal that
    // workable cases use.
    if (*c.why == 0)
        EXPECT_EQ(why, QString()) << c.what;
    else
        EXPECT_TRUE(!why.isEmpty() && why.contains(QString::fromUtf8(c.why)))
            << c.what << ": " << why.toStdString();
    EXPECT_EQ(VisibleDeviceText(c.name), c.shown) << c.what;
    // The same name as a folder on the way refuses a path through it, and names it.
    const QString path = DevicePathRefusal("/logs/" + c.name + "/day.txt");
    // Skipped when there is no refusal to carry over, when the name is empty (the path then only
    // holds "//"), or when it holds a slash, since it then splits into other folder names than the
    // one the case judges.
    if (*c.why == 0 || c.name.isEmpty() || c.name.contains('/'))
        return;
    // The path's refusal must show the folder's shown name and hold the name's own refusal text;
    // left(MaxShownNameLength - 1) limits what is demanded to that many leading characters of the
    // shown name.
    EXPECT_TRUE(path.contains(c.shown.left(MaxShownNameLength - 1)) && path.contains(why))
        << c.what << ": " << path.toStdString();
}

// Taken cases show names read as Latin-1, one character per byte, even where the bytes only look
// like UTF-8. Refused cases cover controls, quotes, masks, paths leaving their folder, direction
// marks and unseen characters; their shown form still gives one visible character for each byte
// rather than dropping it. The no-break space is taken inside a name but refused leading, trailing
// or alone. Literals like "DATA01\x9b" "2J.TXT" are split so the hex escape ends before a
// following hex digit.
INSTANTIATE_TEST_SUITE_P(Names, ListedNameTest,
    ::testing::Values(ListedCase { "plain", "DATA01.TXT", "", "DATA01.TXT" },
        ListedCase { "blanks inside and in front", " log 1.csv", "", " log 1.csv" },
        ListedCase { "Latin-1 letters", "Gr\xfc\xdf.txt", "", QString::fromLatin1("Gr\xfc\xdf.txt") },
        ListedCase { "a TAB, which the grid shows as a blank", "A\tB.TXT", "control",
            QString::fromUtf8("A\xe2\x90\x89" "B.TXT") },
        ListedCase { "a trailing TAB, which the grid shows as nothing", "DATA01.TXT\t", "control",
            QString::fromUtf8("DATA01.TXT\xe2\x90\x89") },
        ListedCase { "950 characters", QByteArray(950, 'n'), "", QString(950, 'n') },
        ListedCase { "empty", "", "no name", "" },
        ListedCase { "blanks only", "      ", "no name", "      " },
        ListedCase {
            "DEL, read as an erase", "del\x7f.txt", "control", QString::fromUtf8("del\xe2\x90\xa1.txt") },
        ListedCase { "BS", "a\bb", "control", QString::fromUtf8("a\xe2\x90\x88") + "b" },
        ListedCase { "a control byte", "ctl\x01.txt", "control", QString::fromUtf8("ctl\xe2\x90\x81.txt") },
        ListedCase { "ETX, which drops the command", "a\x03", "control", QString::fromUtf8("a\xe2\x90\x83") },
        ListedCase { "a quote ends the name in a command", "a\"b", "double quote", "a\"b" },
        ListedCase { "climbing", "../../outside/v.txt", "out of its folder", "../../outside/v.txt" },
        ListedCase { "a leading slash", "/etc/x", "out of its folder", "/etc/x" },
        ListedCase { "a leading backslash", "\\x", "out of its folder", "\\x" },
        ListedCase { "a drive", "C:x", "out of its folder", "C:x" },
        ListedCase { "dot", ".", "not names", "." }, ListedCase { "dot dot", "..", "not names", ".." },
        ListedCase { "dots only", "...", "dots only", "..." },
        ListedCase { "a mask", "*.txt", "mask", "*.txt" }, ListedCase { "a ?", "a?b", "mask", "a?b" },
        ListedCase { "a <", "a<b", "mask", "a<b" }, ListedCase { "a >", "a>b", "mask", "a>b" },
        ListedCase { "a |", "a|b", "mask", "a|b" },
        ListedCase { "a trailing blank", "log.txt ", "ends with", "log.txt " },
        ListedCase { "a trailing dot", "log.", "ends with", "log." },
        ListedCase { "a CR", "a\rb", "control", QString::fromUtf8("a\xe2\x90\x8d") + "b" },
        ListedCase { "an LF", "a\nb", "control", QString::fromUtf8("a\xe2\x90\x8a") + "b" },
        ListedCase { "a right-to-left override, as UTF-8", "a\xe2\x80\xaegz.rat.exe", "writing direction",
            QString::fromUtf8("a\xc3\xa2\xef\xbf\xbd\xc2\xaegz.rat.exe") },
        ListedCase { "a first-strong isolate, as UTF-8", "a\xe2\x81\xa8z", "writing direction",
            QString::fromUtf8("a\xc3\xa2\xef\xbf\xbd\xc2\xa8z") },
        ListedCase { "a Latin-1 text that only looks like UTF-8", "\xe2\xa9.txt", "",
            QString::fromLatin1("\xe2\xa9.txt") },
        // Characters that show as nothing, or move what follows: each byte as Latin-1, or UTF-8 read so.
        ListedCase { "a CSI (C1), which a terminal reads as a command", "DATA01\x9b" "2J.TXT", "invisible",
            QString::fromUtf8("DATA01\xef\xbf\xbd" "2J.TXT") },
        ListedCase { "a NEL (C1)", "DATA01\x85.TXT", "invisible", QString::fromUtf8("DATA01\xef\xbf\xbd.TXT") },
        ListedCase { "a zero-width space as UTF-8", "DATA01\xe2\x80\x8b.TXT", "invisible",
            QString::fromUtf8("DATA01\xc3\xa2\xef\xbf\xbd\xef\xbf\xbd.TXT") },
        ListedCase { "a Cyrillic letter as UTF-8, a C1 byte read so", "D\xd0\x90TA01.TXT", "invisible",
            QString::fromUtf8("D\xc3\x90\xef\xbf\xbdTA01.TXT") },
        ListedCase { "a soft hyphen", "DATA\xad" "01.TXT", "invisible", QString::fromUtf8("DATA\xef\xbf\xbd" "01.TXT") },
        ListedCase { "a zero-width no-break space as UTF-8", "\xef\xbb\xbf" "DATA01.TXT", "invisible",
            QString::fromLatin1("\xef\xbb\xbf" "DATA01.TXT") },
        ListedCase { "a trailing no-break space", "DATA01.TXT\xa0", "ends with",
            QString::fromUtf8("DATA01.TXT\xe2\x8d\xbd") },
        ListedCase { "a leading no-break space", "\xa0" "DATA01.TXT", "no-break space",
            QString::fromUtf8("\xe2\x8d\xbd" "DATA01.TXT") },
        ListedCase { "no-break spaces only", "\xa0\xa0", "no name", QString::fromUtf8("\xe2\x8d\xbd\xe2\x8d\xbd") },
        ListedCase { "a no-break space inside", "DATA\xa0" "01.TXT", "", QString::fromUtf8("DATA\xe2\x8d\xbd" "01.TXT") }),
    [](const ::testing::TestParamInfo<ListedCase>& info) { return std::to_string(info.index); });

// ParseListingLine tells file entries from other lines by the logger's fixed columns.
TEST(ListingLineTest, BlanksWhereTheNameBelongsListNoFile)
{
    // Date, time and a padded size fill 39 characters, so whatever is appended lands in the name
    // column, the same layout entryLine builds in the session tests.
    const QByteArray entry = "2024-01-02  03:04:05    5              ";
    // A line that starts like a year but holds no date and time is Other, however many blanks
    // follow.
    EXPECT_EQ(ParseListingLine("2020x" + QByteArray(40, ' ')).kind, ListingLine::Other);
    // Blanks in the name column are not a name made of blanks: no file is listed.
    EXPECT_EQ(ParseListingLine(entry + "   ").kind, ListingLine::Other);
    // A visible character between blanks makes an entry, and the blanks on both sides stay part of
    // the name.
    const ListingLine named = ParseListingLine(entry + " x ");
    EXPECT_EQ(named.kind, ListingLine::File);
    EXPECT_EQ(named.file.name, " x ");
}

// ElideMiddle keeps short names whole and cuts long ones in the middle so that both ends stay
// readable.
TEST(ElideMiddleTest, LongNamesKeepTheirEnds)
{
    // Eighty characters come back unchanged.
    EXPECT_EQ(ElideMiddle(QString(80, 'a')), QString(80, 'a'));
    // 5 + 940 + 5 = 950 characters, with distinct ends so the check can see which parts were kept.
    const QString long950 = "BEGIN" + QString(940, 'x') + "5.END";
    const QString shown = ElideMiddle(long950);
    // The shortened result, its ellipsis included, is exactly MaxShownNameLength long.
    EXPECT_EQ(shown.size(), MaxShownNameLength);
    EXPECT_TRUE(shown.startsWith("BEGINx") && shown.endsWith("x5.END") && shown.contains(QChar(0x2026)))
        << shown.toStdString();
    // A character beyond the first plane is never cut in half.
    const QString smileys = QString::fromUtf8(QByteArray("\xf0\x9f\x98\x80").repeated(50));
    // Fifty characters beyond the first plane are 100 UTF-16 units in surrogate pairs; with a
    // limit of 10, a cut at an odd unit would split a pair.
    const QString cut = ElideMiddle(smileys, 10);
    // Every high surrogate in the result must be followed by its low one inside the result.
    for (qsizetype i = 0; i < cut.size(); ++i)
        if (cut[i].isHighSurrogate()) {
            EXPECT_TRUE(i + 1 < cut.size() && cut[i + 1].isLowSurrogate()) << i;
        }
    // The result must not start with an orphan low surrogate either, which the loop above would
    // not catch.
    EXPECT_FALSE(cut[0].isLowSurrogate());
}

} // namespace
