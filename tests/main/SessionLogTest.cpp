// The session log's file name, line format, directions, pause during transfers and the capture.
#include "main/SessionLog.h"
#include "../support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using testsupport::readFile;

namespace {

// Builds a local date and time from its fields, so the tests give the log a fixed clock instead of
// the real time.
QDateTime pinned(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Every name puts the date with dashes and the time as six digits with no separators; single-digit
// fields such as 07, 04 and 09, the last second of a year and midnight check the zero padding.
TEST(SessionLogName, FormattedFromOneReadingOfTheClock)
{
    struct Case {
        QDateTime when;
        const char* name;
    } cases[] = {
        { pinned(2031, 3, 5, 7, 4, 9), "Corvanite Log (2031-03-05 070409).txt" },
        { pinned(2026, 12, 31, 23, 59, 59), "Corvanite Log (2026-12-31 235959).txt" },
        { pinned(2000, 1, 1, 0, 0, 0), "Corvanite Log (2000-01-01 000000).txt" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionLog::fileNameFor(c.when).toStdString(), c.name);
}

// A byte as the link hands it to the log.
struct Byte {
    // Either SessionLog::Sent or SessionLog::Received.
    int direction;
    // The byte as 0 to 255.
    int value;
};
// Masking with 0xFF keeps bytes above 0x7F positive where char is signed: '\xe9' becomes 233, not
// -23.
std::vector<Byte> sent(const QByteArray& bytes)
{
    std::vector<Byte> out;
    for (char c : bytes)
        out.push_back({ SessionLog::Sent, c & 0xFF });
    return out;
}
std::vector<Byte> received(const QByteArray& bytes)
{
    std::vector<Byte> out;
    for (char c : bytes)
        out.push_back({ SessionLog::Received, c & 0xFF });
    return out;
}
// Joins two byte runs in order, so one case can mix directions; the left side is taken by value
// and appended to in place.
std::vector<Byte> operator+(std::vector<Byte> a, const std::vector<Byte>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The log reads its time only through the lambda over m_now, so a test moves the log's clock by
// changing m_now.
class SessionLogFile : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    QDateTime m_now = pinned(2031, 3, 5, 7, 4, 9);
    // m_now is declared before m_log, so it is initialised before the log that reads it.
    SessionLog m_log { [this] { return m_now; } };

    // Two levels that do not exist in the fresh temporary folder, so open has to make the parent
    // folders too.
    QString folder() const { return m_dir.path() + "/Logs/nested"; }
    QByteArray contents()
    {
        // Flushed first so that bytes still held by the log are in the file before it is read.
        m_log.flush();
        return readFile(m_log.path());
    }
};

// The cases set the format: "> " starts a sent line and "< " a received one, printable bytes stand
// as themselves and others as [XX] in upper-case hex. A line ends with CR LF on a change of
// direction, after an LF outside a transfer, or at 90 columns: 100 bytes give 2 + 88 = 90 and then
// 12 more. A bracketed byte may pass 90, as 2 + 87 + 4 = 93 shows, and 22 bytes of [41] fill 2 +
// 88. The last line gets no CR LF.
TEST_F(SessionLogFile, LinesByDirectionAndByteKind)
{
    struct Case {
        const char* name;
        std::vector<Byte> bytes;
        bool transferActive, logDuringTransfers;
        QByteArray expected;
    } cases[] = {
        { "command and its echo", sent("DIR\r") + received("DIR\r\n"), false, false,
            "> DIR[0D]\r\n< DIR[0D][0A]\r\n" },
        { "100 printable bytes wrap at 90 columns", sent(QByteArray(100, 'x')), false, false,
            "> " + QByteArray(88, 'x') + "\r\n> " + QByteArray(12, 'x') },
        { "a bracketed byte takes the line to 93", sent(QByteArray(87, 'x') + "\x07" + "y"), false, false,
            "> " + QByteArray(87, 'x') + "[07]\r\n> y" },
        { "0x7F as itself, 0x80 and 0xE9 in hex", received("\x7f\x80\xe9"), false, false, "< \x7f[80][E9]" },
        { "LF at the start of a line", received("\n"), false, false, "< [0A]\r\n" },
        { "a change of direction ends the line", sent("ab") + received("c") + sent("d"), false, false,
            "> ab\r\n< c\r\n> d" },
        { "during a transfer every byte in hex, LF ends nothing",
            received("AB\n") + sent("\x06") + received("C"), true, true,
            "< [41][42][0A]\r\n> [06]\r\n< [43]" },
        { "during a transfer lines still break at 90", received(QByteArray(23, 'A')), true, true,
            "< " + QByteArray("[41]").repeated(22) + "\r\n< [41]" },
        { "nothing during a transfer without logging", sent("abc") + received("def"), true, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of the same pinned name would be continued by open, so a leftover from the
        // previous case is removed first.
        QFile::remove(QDir(folder()).filePath(SessionLog::fileNameFor(m_now)));
        ASSERT_TRUE(m_log.open(folder()));
        for (const Byte& b : c.bytes)
            m_log.write(b.direction, b.value, c.transferActive, c.logDuringTransfers);
        EXPECT_EQ(contents(), c.expected);
        m_log.close();
    }
}

TEST_F(SessionLogFile, RemarksStandOnTheirOwnLine)
{
    ASSERT_TRUE(m_log.open(folder()));
    m_log.addRemark("first");
    for (char c : QByteArray("AB"))
        m_log.write(SessionLog::Sent, c, false, false);
    m_log.addRemark("Downloading file.txt");
    m_log.write(SessionLog::Sent, 'C', false, false);
    // A remark is written during a transfer even while transfers are not logged.
    m_log.write(SessionLog::Received, 'D', true, false);
    m_log.addRemark("during a transfer");
    EXPECT_EQ(contents(),
        QByteArray("* first\r\n> AB\r\n* Downloading file.txt\r\n> C\r\n* during a transfer\r\n"));
    // After a remark the log has neither a direction nor a column, so the next byte starts a fresh
    // "> " or "< " line with no CR LF before it.
    EXPECT_EQ(m_log.LogDirection, 0);
    EXPECT_EQ(m_log.LogColumn, 0);
}

TEST_F(SessionLogFile, OpensInAMissingFolderAndContinuesAFileOfTheSameSecond)
{
    ASSERT_TRUE(m_log.open(folder()));
    EXPECT_EQ(m_log.path(), folder() + "/Corvanite Log (2031-03-05 070409).txt");
    EXPECT_EQ(m_log.fileName().toStdString(), "Corvanite Log (2031-03-05 070409).txt");
    m_log.write(SessionLog::Sent, 'a', false, false);
    m_log.close();
    EXPECT_FALSE(m_log.isOpen());

    // Opened again in the same second: the same file goes on, from the start of a new line.
    ASSERT_TRUE(m_log.open(folder()));
    m_log.write(SessionLog::Sent, 'b', false, false);
    // The second session's "> " follows the first session's byte directly in the same file.
    EXPECT_EQ(contents(), QByteArray("> a> b"));

    // One second later the name differs, so open makes a second file.
    m_now = m_now.addSecs(1);
    ASSERT_TRUE(m_log.open(folder()));
    EXPECT_EQ(m_log.fileName().toStdString(), "Corvanite Log (2031-03-05 070410).txt");
}

// Closing keeps the direction and column: after reopen, 'C' joins the "> AB" line with no new
// prefix, and only the change to Received breaks the line.
TEST_F(SessionLogFile, ReopenContinuesTheOpenLine)
{
    ASSERT_TRUE(m_log.open(folder()));
    m_log.write(SessionLog::Sent, 'A', false, false);
    m_log.write(SessionLog::Sent, 'B', false, false);
    m_log.close();
    // Closed, everything is in the file (a viewer reads it now).
    EXPECT_EQ(readFile(m_log.path()), QByteArray("> AB"));
    ASSERT_TRUE(m_log.reopen());
    m_log.write(SessionLog::Sent, 'C', false, false);
    m_log.write(SessionLog::Received, 'D', false, false);
    EXPECT_EQ(contents(), QByteArray("> ABC\r\n< D"));
}

TEST_F(SessionLogFile, AFolderThatCannotBeMadeLeavesTheLogClosed)
{
    // A plain file where a folder is needed makes the folder impossible to create, so open fails
    // and every later call has no file to use.
    testsupport::writeFile(m_dir.path() + "/blocker", "a file where the folder should be");
    EXPECT_FALSE(m_log.open(m_dir.path() + "/blocker/Logs"));
    EXPECT_FALSE(m_log.isOpen());
    m_log.write(SessionLog::Sent, 'a', false, false); // nothing to write to, nothing breaks
    m_log.addRemark("nothing");
    EXPECT_FALSE(m_log.reopen());
}

// The symlink to /dev/full lets open succeed while every write is refused with ENOSPC. The failure
// is reported as the strerror text, and only once.
TEST_F(SessionLogFile, ADiskThatFillsStopsTheLogAndSaysWhyOnce)
{
    // The log's name leads to a device that refuses every write as a full disk does.
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(QFile::link("/dev/full", folder() + '/' + SessionLog::fileNameFor(m_now)));
    ASSERT_TRUE(m_log.open(folder()));
    m_log.addRemark("started");
    // The limit of 20000 ends the loop even if no write ever fails; the isOpen check ends it at
    // the first failure.
    for (int i = 0; i < 20000 && m_log.isOpen(); ++i)
        m_log.write(SessionLog::Received, 'x', false, false);
    m_log.flush();
    EXPECT_FALSE(m_log.isOpen()) << "the log stops at the first write that fails";
    EXPECT_EQ(m_log.takeFailure(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    m_log.write(SessionLog::Received, 'y', false, false);
    m_log.flush();
    // takeFailure clears the failure, and a write to a log already stopped adds none.
    EXPECT_EQ(m_log.takeFailure(), QString()) << "said once";
}

// A disk that refuses what the log still holds when it closes: the close says so as a failed write
// does, and a log that never got a byte onto the disk leaves no empty file behind.
TEST_F(SessionLogFile, ACloseThatCannotWriteTheRestIsAFailure)
{
    // Two ways the close meets a full disk: a symlink to /dev/full under the log's name, or a
    // testsupport::FullDisk over the folder. fileLeft is whether anything is left at the log's
    // path afterwards.
    struct Case {
        const char* name;
        bool newFileOnFullDisk; // else the log's name leads to a device that is always full
        bool fileLeft;
    } cases[] = {
        { "the close fails", false, true },
        { "a new log on a full disk", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, named after it, so the two cases never share a log file.
        const QString logs = m_dir.path() + '/' + c.name;
        ASSERT_TRUE(QDir().mkpath(logs));
        // Held in an optional so the full file system exists only for the iteration that asks for
        // it.
        std::optional<testsupport::FullDisk> full;
        if (c.newFileOnFullDisk) {
            full.emplace(logs);
            if (!full->mounted())
                GTEST_SKIP() << "no small file system can be mounted here";
        } else {
            ASSERT_TRUE(QFile::link("/dev/full", logs + '/' + SessionLog::fileNameFor(m_now)));
        }
        ASSERT_TRUE(m_log.open(logs));
        const QString path = m_log.path();
        m_log.addRemark("started");
        // The remark has not reached the disk yet, so the log is still open and the failure can
        // only show at close.
        ASSERT_TRUE(m_log.isOpen()) << "a remark waits in the buffer";
        m_log.close();
        EXPECT_EQ(m_log.takeFailure(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        // failedPath gives the file the failure belongs to, the same path the log had while open.
        EXPECT_EQ(m_log.failedPath(), path);
        // isSymLink counts the link itself, whatever it points to.
        EXPECT_EQ(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), c.fileLeft);
    }
}

// Other spellings of the same file match: a doubled slash, and a folder reached through a symlink
// made after open. The same name in another folder does not match, and neither does an empty path.
TEST_F(SessionLogFile, KnowsItsOwnPathUnderOtherSpellings)
{
    ASSERT_TRUE(m_log.open(folder()));
    const QString name = m_log.fileName();
    ASSERT_TRUE(QFile::link(folder(), m_dir.path() + "/alias"));
    EXPECT_TRUE(m_log.isLogPath(m_log.path()));
    EXPECT_TRUE(m_log.isLogPath(m_dir.path() + "/Logs//nested/" + name));
    EXPECT_TRUE(m_log.isLogPath(m_dir.path() + "/alias/" + name));
    EXPECT_FALSE(m_log.isLogPath(m_dir.path() + "/Logs/" + name));
    EXPECT_FALSE(m_log.isLogPath(QString()));
}

// The capture takes every received byte unchanged, whether or not the log is open or paused;
// sent bytes never reach it.
TEST_F(SessionLogFile, CaptureTakesReceivedBytesOnly)
{
    struct Case {
        const char* name;
        bool logOpen, transferActive, logDuringTransfers;
    } cases[] = {
        { "log closed", false, false, false },
        { "log open", true, false, false },
        { "log paused by a transfer", true, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A temporary stdio file stands as the capture, given to write as its fifth argument.
        std::FILE* capture = std::tmpfile();
        ASSERT_NE(capture, nullptr);
        if (c.logOpen)
            ASSERT_TRUE(m_log.open(folder()));
        else
            m_log.close();
        // The length 6 keeps the NUL byte. The literal is split after "\xff" because a hex escape
        // would otherwise take the following 'b' into itself.
        const std::vector<Byte> bytes = received(QByteArray("a\r\n\x00\xff"
                                                            "b",
                                            6))
            + sent("XYZ") + received("c");
        for (const Byte& b : bytes)
            m_log.write(b.direction, b.value, c.transferActive, c.logDuringTransfers, capture);
        std::rewind(capture);
        char buf[64];
        const size_t n = std::fread(buf, 1, sizeof buf, capture);
        std::fclose(capture);
        // Compared as hex so that NUL and 0xFF are readable in a failure; the expected 7 bytes are
        // the received ones in order, with "XYZ" left out.
        EXPECT_EQ(QByteArray(buf, int(n)).toHex().toStdString(),
            QByteArray("a\r\n\x00\xff"
                       "bc",
                7)
                .toHex()
                .toStdString());
        // Closed so the next case opens or stays closed from a known state.
        m_log.close();
    }
}

} // namespace
