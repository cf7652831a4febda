// The program-wide helpers: path join, clock texts, file sizes, the cleaned line reader, trimming,
// wide-to-narrow copies, last occurrence of a character and the beep hook.
#include "util/Util.h"
#include "../support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::runCommand;
using testsupport::writeFile;

namespace {

// The time every helper reads while a PinnedClock is alive; a test may reassign it mid-test to
// move the clock.
QDateTime g_pinned;
// Installed as the clock hook, so FGetDate, FGetTime and TGetDateTime all see g_pinned instead of
// the system time.
QDateTime pinnedClock()
{
    return g_pinned;
}

// Pins the helpers' clock for one test.
class PinnedClock {
public:
    // The hook stays installed until destruction, and g_pinned is shared, so only one PinnedClock
    // should be alive at a time.
    explicit PinnedClock(const QDateTime& when)
    {
        g_pinned = when;
        SetClockHook(&pinnedClock);
    }
    // Removing the hook puts the system clock back, so later tests do not see a pinned time.
    ~PinnedClock() { SetClockHook(nullptr); }
};

} // namespace

// A separator is added only when the folder is non-empty and does not already end in '/'. So
// "/work" gets one, "/work/" and "" get none, and "/work//" keeps both of its own. Nothing is
// normalised: "..", a leading slash in the name and doubled separators all pass through unchanged.
TEST(DFC, JoinsWithOneSeparatorByPlainConcatenation)
{
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        { "/work", "a.txt", "/work/a.txt" },
        { "/work/", "a.txt", "/work/a.txt" },
        { "", "a.txt", "a.txt" },
        { "0", "a.txt", "0/a.txt" },
        { "/work", "", "/work/" },
        { "/work//", "a.txt", "/work//a.txt" },
        // An absolute name must never escape the folder.
        { "/work", "/etc/passwd", "/work//etc/passwd" },
        { "/work", "../x", "/work/../x" },
    };
    // Each case runs through both overloads, the QString name and the narrow char* name, and they
    // must agree.
    for (const Case& c : cases) {
        EXPECT_EQ(DFC(QString(c.folder), QString(c.name)), QString(c.joined)) << c.folder << " + " << c.name;
        EXPECT_EQ(DFC(QString(c.folder), c.name), QString(c.joined)) << "narrow name " << c.name;
    }
    // A narrow name is Latin-1: byte 0xE9 is e-acute.
    EXPECT_EQ(DFC(QStringLiteral("/d"), "caf\xE9"), QString::fromUtf8("/d/caf\xC3\xA9"));
}

TEST(Clock, DateAndTimeTextsFollowThePinnedClock)
{
    // The 870 milliseconds do not appear in the text forms but must survive in TGetDateTime's
    // value.
    PinnedClock pin(QDateTime(QDate(2031, 3, 5), QTime(7, 4, 9, 870)));
    char* date = FGetDate();
    // The date text is month/day/two-digit year.
    EXPECT_STREQ(date, "03/05/31");
    EXPECT_STREQ(FGetTime(), "07:04:09");
    EXPECT_DOUBLE_EQ(TGetDateTime().val(), TDateTime::encode(2031, 3, 5, 7, 4, 9, 870).val());

    // The buffer is static: the next call overwrites what the first one returned.
    g_pinned = QDateTime(QDate(2022, 2, 15), QTime(23, 59, 59));
    // Changing g_pinned is enough, because the hook reads it at every call.
    char* again = FGetDate();
    // It is the same pointer, so a caller must copy the text before calling FGetDate again.
    EXPECT_EQ(again, date);
    EXPECT_STREQ(date, "02/15/22");
    EXPECT_STREQ(FGetTime(), "23:59:59");
}

TEST(Clock, UnpinnedClockIsTheSystemClock)
{
    // The hook is cleared explicitly in case an earlier test left one installed.
    SetClockHook(nullptr);
    const qint64 before = QDateTime::currentDateTime().toMSecsSinceEpoch();
    const qint64 seen = TGetDateTime().toQDateTime().toMSecsSinceEpoch();
    const qint64 after = QDateTime::currentDateTime().toMSecsSinceEpoch();
    // Bracketing the call between two system reads, rather than comparing to one, allows for the
    // time that passes during the call.
    EXPECT_LE(before, seen);
    EXPECT_LE(seen, after);
}

// The value is days since 1899-12-30, with the time of day as a fraction: 2000-01-01 is 36526 days
// later, and 18:00 adds 18/24 = 0.75. Before that date the fraction still adds to the magnitude:
// 1899-12-29 06:00 is day -1 plus a quarter, so -1.25 rather than -0.75.
TEST(TDateTime, EncodesDaysSince18991230AndDecodesToTheMillisecond)
{
    struct Case {
        int year, month, day, hour, minute, second, msec;
        double days;
    } cases[] = {
        { 1899, 12, 30, 0, 0, 0, 0, 0.0 },
        { 2000, 1, 1, 0, 0, 0, 0, 36526.0 },
        { 2000, 1, 1, 18, 0, 0, 0, 36526.75 },
        { 1899, 12, 29, 6, 0, 0, 0, -1.25 },
        { 2031, 3, 5, 7, 4, 9, 999, 47912.0 + (7 * 3600 + 4 * 60 + 9.999) / 86400 },
    };
    for (const Case& c : cases) {
        const TDateTime value = TDateTime::encode(c.year, c.month, c.day, c.hour, c.minute, c.second, c.msec);
        // EXPECT_DOUBLE_EQ allows a few ulps, so the fraction 9.999 s / 86400 need not match bit
        // for bit.
        EXPECT_DOUBLE_EQ(value.val(), c.days) << c.year << "-" << c.month << "-" << c.day;
        int y, mo, d, h, mi, s, ms;
        // Decoding must give back every field, milliseconds included, which shows the round trip
        // loses no precision.
        value.decode(y, mo, d, h, mi, s, ms);
        EXPECT_EQ(std::vector<int>({ y, mo, d, h, mi, s, ms }),
            std::vector<int>({ c.year, c.month, c.day, c.hour, c.minute, c.second, c.msec }))
            << "decoding " << value.val();
    }
    // Rounding up to midnight gives the next day, not hour 24.
    int y, mo, d, h, mi, s, ms;
    // The fraction falls less than a millisecond short of a full day, so rounding to the
    // millisecond carries into the date.
    TDateTime(36526.0 + 0.99999999999).decode(y, mo, d, h, mi, s, ms);
    EXPECT_EQ(std::vector<int>({ y, mo, d, h, mi, s, ms }), std::vector<int>({ 2000, 1, 2, 0, 0, 0, 0 }));
}

// Each test gets a fresh temporary folder, which is removed with the fixture.
class FileSizes : public ::testing::Test {
protected:
    QString path(const char* name) const { return m_dir.path() + "/" + name; }
    QTemporaryDir m_dir;
};

// filesize and filesize64 must report the length without moving the stream's read position.
TEST_F(FileSizes, OpenFileSizeKeepsThePosition)
{
    writeFile(path("k"), QByteArray(1000, 'x'));
    std::FILE* f = std::fopen(QFile::encodeName(path("k")).constData(), "rb");
    ASSERT_NE(f, nullptr);
    // Position 300 is neither the start nor the end, so a helper that seeks to the end and then
    // back to 0 would fail here.
    std::fseek(f, 300, SEEK_SET);
    EXPECT_EQ(filesize(f), 1000);
    EXPECT_EQ(std::ftell(f), 300);
    EXPECT_EQ(filesize64(f), 1000);
    EXPECT_EQ(std::ftell(f), 300);
    // nullclose takes the pointer by reference, closes the stream and sets the caller's variable
    // to null.
    nullclose(f);
    EXPECT_EQ(f, nullptr);
    nullclose(f); // a null pointer is left alone
    // A null stream gives size 0 rather than failing.
    EXPECT_EQ(filesize(nullptr), 0);
    EXPECT_EQ(filesize64(nullptr), 0);
}

// ClosedFileSize works from a path alone; anything without a regular file's length, such as a
// missing name or a folder, reports 0.
TEST_F(FileSizes, ClosedFileSizeOfFilesFoldersAndReadOnlyFiles)
{
    writeFile(path("five-hundred"), QByteArray(500, 'x'));
    writeFile(path("read-only"), QByteArray(500, 'x'));
    // Owner and group may only read, so a size helper that opened the file for writing would fail
    // here.
    QFile::setPermissions(path("read-only"), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    writeFile(path("empty"), QByteArray());
    QDir().mkdir(path("folder"));

    struct Case {
        const char* name;
        int32_t size;
    } cases[] = {
        { "five-hundred", 500 },
        { "read-only", 500 }, // a file the program may not change still has its size
        { "empty", 0 },
        { "missing", 0 },
        { "folder", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClosedFileSize(path(c.name)), c.size) << c.name;
}

// 3 << 30 = 3221225472 is more than INT32_MAX (2147483647), so the 32-bit helpers must clamp to
// INT32_MAX instead of wrapping.
TEST_F(FileSizes, SizesOfTwoGibibytesAndMoreSaturateInThirtyTwoBits)
{
    const QString big = path("big");
    {
        // A sparse file: no disk space is used.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(3LL << 30));
    }
    std::FILE* f = std::fopen(QFile::encodeName(big).constData(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(filesize64(f), 3LL << 30);
    EXPECT_EQ(filesize(f), INT32_MAX) << "a 3 GiB file must not wrap to a negative size";
    std::fclose(f);
    // The path-based helper clamps the same way as filesize.
    EXPECT_EQ(ClosedFileSize(big), INT32_MAX);
}

namespace {

// Reads a whole fixture with fstr; the list holds each line read, in order.
std::vector<QByteArray> readAllLines(const QString& fixture)
{
    std::vector<QByteArray> lines;
    std::FILE* f = std::fopen(QFile::encodeName(fixture).constData(), "rb");
    if (!f)
        return lines;
    // fstr writes into a caller buffer of FstrBufferSize bytes.
    char buffer[FstrBufferSize];
    // The 100-line cap stops the loop if fstr never reports end of file, so a failing case ends
    // instead of hanging.
    while (fstr(f, buffer) && lines.size() < 100)
        lines.emplace_back(buffer);
    std::fclose(f);
    return lines;
}

std::string show(const std::vector<QByteArray>& lines)
{
    std::string text;
    for (const QByteArray& line : lines)
        text += "[" + (line.size() > 20 ? std::to_string(line.size()) + " bytes" : line.toStdString()) + "]";
    return text;
}

} // namespace

// fstr returns at most 289 text bytes per call, so a longer line arrives in pieces: 300 bytes come
// as 289 then 11. Cleaning keeps TAB and bytes 0x20 to 0x7F, drops other controls and bytes from
// 0x80 up, and strips the CR LF.
TEST(Fstr, ReadsCleanedLinesAndCutsLongOnesIntoPieces)
{
    const QByteArray b289(289, 'b');
    const QByteArray b288(288, 'b');
    struct Case {
        const char* what;
        QByteArray file;
        std::vector<QByteArray> lines;
    } cases[] = {
        { "TAB kept, CR LF removed", "AB\tC\r\n", { "AB\tC" } },
        { "bytes from 0x80 up removed", "\x41\xE9\x42\n", { "AB" } },
        { "DEL kept, controls removed", "a\x7F\x01\x1B[b\n", { "a\x7F[b" } },
        { "a line cleaned to nothing is still a line", "\x01\x02\r\nx\n", { "", "x" } },
        { "last line without line end", "one\ntwo", { "one", "two" } },
        { "empty file", "", {} },
        { "NUL cuts the text of its piece", QByteArray("ab\0cd\nef\n", 9), { "ab", "ef" } },
        { "300 bytes come as 289 and 11", QByteArray(300, 'a') + "\r\n",
            { QByteArray(289, 'a'), QByteArray(11, 'a') } },
        // A full piece leaves its line end unread: the next call reads it alone, an empty line.
        { "289 bytes and CR LF", b289 + "\r\nx\n", { b289, "", "x" } },
        { "289 bytes and LF", b289 + "\nx\n", { b289, "", "x" } },
        { "288 bytes and CR LF: the CR fills the piece", b288 + "\r\nx\n", { b288, "", "x" } },
        { "288 bytes and LF fit one piece", b288 + "\nx\n", { b288, "x" } },
        { "289 bytes then an empty line", b289 + "\n\nx\n", { b289, "", "", "x" } },
        { "289 bytes at the end of the file", b289, { b289 } },
        { "289 bytes and a lone CR before text", b289 + "\ry\n", { b289, "y" } },
        { "578 bytes and CR LF", b289 + b289 + "\r\n", { b289, b289, "" } },
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // One fixture name is reused, and writeFile replaces its content for each case.
        const QString fixture = dir.path() + "/line.txt";
        writeFile(fixture, c.file);
        const std::vector<QByteArray> seen = readAllLines(fixture);
        EXPECT_EQ(seen, c.lines) << c.what << ": expected " << show(c.lines) << ", saw " << show(seen);
    }
}

TEST(Fstr, CleansLikeTrDeletingControlAndHighBytes)
{
    // Every byte value but LF and NUL on one line, cleaned, against tr as an independent oracle.
    QByteArray line;
    // NUL is left out because it cuts a piece short, and LF because it ends the line, so the other
    // 254 byte values all go on one line.
    for (int b = 1; b < 256; ++b) {
        if (b != '\n')
            line.append(char(b));
    }
    QTemporaryDir dir;
    const QString fixture = dir.path() + "/all.txt";
    writeFile(fixture, line + "\n");
    QByteArray expected;
    // tr -d deletes octal 000-010 (0 to 8), 012-037 (10 to 31) and 200-377 (128 to 255), keeping
    // TAB and 32 to 127, DEL included. LF falls in the deleted range, so the oracle's output lacks
    // the line end just as fstr's line does. LC_ALL=C makes tr treat the input as plain bytes.
    ASSERT_EQ(
        runCommand("sh", { "-c", "LC_ALL=C tr -d '\\000-\\010\\012-\\037\\200-\\377' < '" + fixture + "'" },
            10000, &expected),
        0);
    const std::vector<QByteArray> seen = readAllLines(fixture);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], expected);
}

// Only blanks and tabs count as spaces, so a CR or a form feed stops the trimming.
TEST(Trim, KillSpacesAndKillTrailingSpaces)
{
    struct Case {
        const char* text;
        const char* both; // after KillSpaces
        const char* trailing; // after KillTrailingSpaces
    } cases[] = {
        { " \t abc \t ", "abc", " \t abc" },
        { "   ", "", "" },
        { "a\r", "a\r", "a\r" },
        { "\tx y\t", "x y", "\tx y" },
        { "", "", "" },
        { "\f a", "\f a", "\f a" },
    };
    for (const Case& c : cases) {
        char both[32];
        char trailing[32];
        // Both functions trim in place, so each gets its own writable copy of the case text.
        std::snprintf(both, sizeof both, "%s", c.text);
        std::snprintf(trailing, sizeof trailing, "%s", c.text);
        // KillSpaces returns the buffer it was given.
        EXPECT_EQ(KillSpaces(both), both);
        KillTrailingSpaces(trailing);
        EXPECT_STREQ(both, c.both) << "KillSpaces of \"" << c.text << "\"";
        EXPECT_STREQ(trailing, c.trailing) << "KillTrailingSpaces of \"" << c.text << "\"";
    }
}

// iconv with //IGNORE is the oracle: each character with no ISO-8859-1 byte is dropped, and the
// rest keep their order.
TEST(WideToNarrow, DropsCharactersAbove255LikeIconv)
{
    const char* utf8Cases[] = {
        ("Gr\xC3\xBC\xC3\x9F"
         "e \xCE\xA9"
         "1"), // G r u-umlaut sharp-s e blank Omega 1
        ("a\xF0\x9F\x98\x80"
         "b"), // a surrogate pair drops both halves
        "plain ASCII",
        "\xC3\xBF\xC4\x80", // U+00FF stays, U+0100 goes
        "",
    };
    for (const char* utf8 : utf8Cases) {
        const QString wide = QString::fromUtf8(utf8);
        QByteArray oracle;
        // The text is passed as $0 so the shell never interprets it. iconv's complaints about
        // dropped characters go to /dev/null, and its exit status is not checked.
        runCommand("sh",
            { "-c", QStringLiteral("printf '%s' \"$0\" | iconv -f UTF-8 -t ISO-8859-1//IGNORE 2>/dev/null"),
                utf8 },
            10000, &oracle);
        char dest[64];
        // Filling the buffer with 'z' first means a copy without a terminator would show up as
        // trailing z's.
        std::memset(dest, 'z', sizeof dest);
        // Like the C strcpy, the char16_t overload returns its destination.
        EXPECT_EQ(strcpy(dest, reinterpret_cast<const char16_t*>(wide.utf16())), dest);
        EXPECT_EQ(QByteArray(dest), oracle) << "wide copy of " << utf8;
        EXPECT_EQ(QByteArray(strcpy(dest, wide)), oracle);
        EXPECT_EQ(NarrowText(wide), oracle);
        // The caller owns the returned copy and releases it with std::free.
        char* copy = makechar(wide);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(QByteArray(copy), oracle);
        std::free(copy);
    }
    char example[16];
    strcpy(example, u"Gr\u00FC\u00DFe \u03A91");
    // The Omega, above 255, is dropped, leaving seven bytes for eight characters.
    EXPECT_EQ(QByteArray(example), QByteArray("\x47\x72\xFC\xDF\x65\x20\x31"));
}

// LastCharPos compares each byte, as a signed char, with the character it is given.
TEST(LastCharPos, FindsTheLastOccurrenceBySignedValue)
{
    char path[] = "a\\b\\c";
    // In "a\b\c" the backslashes are at offsets 1 and 3, and the later one is returned.
    EXPECT_EQ(LastCharPos(path, '\\'), path + 3);
    char plain[] = "abc";
    EXPECT_EQ(LastCharPos(plain, '\\'), nullptr);
    // The terminating NUL is not searched, so 0 is never found.
    EXPECT_EQ(LastCharPos(plain, 0), nullptr) << "the terminator is never found";
    char latin[] = "x\xE9y\xE9z";
    EXPECT_EQ(LastCharPos(latin, static_cast<signed char>(0xE9)), latin + 3);
    // The int 0xE9 (233) cannot equal any signed char, whose values run from -128 to 127.
    EXPECT_EQ(LastCharPos(latin, 0xE9), nullptr) << "bytes from 0x80 up compare as negative values";
}

namespace {
// Each type passed to the hook, in call order.
std::vector<unsigned int> g_sounds;
void recordSound(unsigned int type)
{
    g_sounds.push_back(type);
}
} // namespace

TEST(MakeSound, GoesThroughTheInstalledHook)
{
    SetSoundHook(nullptr);
    MakeSound(MB_ICONHAND); // no hook: nothing happens
    g_sounds.clear();
    SetSoundHook(&recordSound);
    MakeSound(MB_ICONHAND);
    MakeSound(MB_ICONEXCLAMATION);
    // The hook is removed before the check, so a failing expectation cannot leave it installed for
    // later tests.
    SetSoundHook(nullptr);
    // The hook receives the flag values unchanged: 0x10 for MB_ICONHAND and 0x30 for
    // MB_ICONEXCLAMATION.
    EXPECT_EQ(g_sounds, std::vector<unsigned int>({ 0x10, 0x30 }));
}
