// The device session without a window: byte transcripts of what it must send and what the logger
// answers, and what it shows afterwards (label, tree, listing, messages).
#include "device/DeviceSession.h"
#include "../support/TestSupport.h"
#include "util/Util.h"

#include <QDateTime>
#include <algorithm>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// The computer's clock during a case.
QDateTime g_now;
// The clock hook: the session reads this instead of the real time, so clock replies and the
// expected set-clock command both come from g_now.
QDateTime pinnedNow()
{
    return g_now;
}

// Counts calls of the sound hook; SetUp resets it for each test.
int g_beeps = 0;
void countBeep(unsigned int)
{
    ++g_beeps;
}

// The host side of the session as plain fields: every call the session makes is recorded, or
// answered from a field a test can set. The defaults are an IP link at 19200 baud, 921600 as the
// maximum, and the switch to it wanted.
struct TestHost : DeviceSessionHost {
    // Bytes the session sent that the Driver has not yet matched; the Driver removes each command
    // it matches.
    QByteArray sent;
    bool ip = true;
    uint32_t rate = 19200;
    uint32_t maxRate = 921600;
    bool wantMax = true;
    // Every rate the session set, in order, 0 included.
    std::vector<uint32_t> rateChanges;
    QString label;
    LinkStyle style = LinkStyle::Plain;
    QStringList messages;
    bool timerStopped = false;
    int treeShown = 0;
    int listingShown = 0;
    bool updateButton = false;
    int firmwareOffers = 0;
    QString firmwarePath;
    int firmwareVersion = 0;
    std::vector<std::pair<int, int>> progress;

    void sendBytes(const QByteArray& bytes) override { sent += bytes; }
    bool ipLink() const override { return ip; }
    uint32_t portBaudRate() const override { return rate; }
    uint32_t portMaxBaudRate() const override { return maxRate; }
    bool switchToMaxBaudWanted() const override { return wantMax; }
    // Rate 0 asks for the normal rate back, so the port returns to 19200; the failed-switch test
    // expects exactly 921600 then 0.
    void setPortRate(uint32_t baud) override
    {
        rateChanges.push_back(baud);
        rate = baud ? baud : 19200;
    }
    void showLinkText(const QString& text, LinkStyle s) override
    {
        label = text;
        style = s;
    }
    void showMessage(const QString& text) override { messages << text; }
    // No firmware path means no file was found; otherwise the set version is reported with a blank
    // letter, and the char argument is not used.
    QString newestFirmware(int& version, char, char& found) override
    {
        if (firmwarePath.isEmpty())
            return {};
        version = firmwareVersion;
        found = ' ';
        return firmwarePath;
    }
    void showUpdateButton(bool on) override { updateButton = on; }
    void offerFirmwareUpdate() override { ++firmwareOffers; }
    void treeChanged() override { ++treeShown; }
    void listingChanged() override { ++listingShown; }
    void showProgress(int done, int count) override { progress.emplace_back(done, count); }
    void stopTimer() override { timerStopped = true; }
    // Why the computer's folder takes no fetched file (empty: it takes every one).
    QString folderProblem;
    // The same answer for every size and flag.
    QString computerFolderProblem(uint64_t, bool) override { return folderProblem; }
    // How the last send to the logger ended, the size it announced, and the cut files deleted.
    bool sentWhole = false;
    std::optional<uint64_t> sentSize;
    QStringList removed;
    bool transferWasWhole() override { return sentWhole; }
    std::optional<uint64_t> sentFileSize() override { return sentSize; }
    // Records the path and reports success, so an empty `removed` means the session never asked to
    // delete a file.
    bool removeMovedFile(const QString& path, uint64_t) override
    {
        removed << path;
        return true;
    }
};

// One exchange: the bytes the session must send next, and the logger's answer to them.
struct Exchange {
    // What the session must send next, matched as a prefix of the bytes it sent.
    QByteArray command;
    // Fed back once the command has matched; empty means the logger stays silent.
    QByteArray reply;
};

// The logger's identity line: its version field 106a is shown as V1.06a and read as firmware
// version 106, and its date field is shown as it stands.
const QByteArray Identity = "FXP 106a 08/20/20\r\n";
// A tree reply: echo, heading and rule, then one folder per line indented two blanks per level,
// closed by an empty line; it gives /, /data, /logs and /logs/2020.
const QByteArray Tree = "TREE \\\r\nDirectory TREE for \\\r\n------------------------\r\n"
                        "data\r\nlogs\r\n  2020\r\n\r\n";
// A listing entry line in the logger's fixed columns.
QByteArray entryLine(
    const char* size, const QByteArray& name, const char* date = "2020-08-20", const char* end = "\r\n")
{
    // The date takes 10 characters, the time with its blanks 14, and the size is padded to 15, so
    // the name starts at character 39; a size of 15 characters or more leaves no blank before the
    // name. `end` may be empty for callers that add their own line end.
    return QByteArray(date) + "  14:30:05    " + QByteArray(size).leftJustified(15, ' ') + name + end;
}

// The closing summary line, with nothing in the name column.
const QByteArray FreeLine = "                1 Dir(s)    31914983424 bytes free\r\n";
// The root listing: a folder entry and two files, b.txt before A.TXT, so the session's sorting
// shows in the result; the folder entry does not become a file.
const QByteArray Listing = "DIR /\r\n Directory of /\r\n" + entryLine("<DIR>", "logs")
    + entryLine("1234", "b.txt") + entryLine("7", "A.TXT")
    + "                2 File(s)         1241 bytes\r\n" + FreeLine;

// Drives a session tick by tick: when it has sent the next expected command the answer is fed
// byte by byte (or in one piece); anything else it sends is a mismatch.
class Driver {
public:
    explicit Driver(TestHost& host)
        : m_host(host)
        , session(host)
    {
    }

    // Runs until the script is used up and the session is idle or dead, or `ticks` passed.
    void run(std::vector<Exchange> script, int ticks = 400)
    {
        // Each pass ticks the session once, then answers every expected command found at the front
        // of the bytes sent.
        for (int i = 0; i < ticks; ++i) {
            session.tick();
            while (!script.empty() && !m_host.sent.isEmpty()) {
                // A sent prefix of the expected command waits for the next tick; anything else is
                // a mismatch that ends the run with the rest unanswered.
                if (!m_host.sent.startsWith(script.front().command)) {
                    if (script.front().command.startsWith(m_host.sent))
                        break; // more of the command is still to come
                    mismatch = "sent " + m_host.sent.toStdString() + ", expected "
                        + script.front().command.toStdString();
                    return;
                }
                // Records which commands were answered, in order.
                order << script.front().command;
                // Only the matched command is removed, so further bytes sent are matched against
                // the next exchange in the same pass.
                m_host.sent.remove(0, script.front().command.size());
                const bool apart = tickEachByteOf.contains(script.front().command);
                // The reply goes in only after the command has been seen, as from a logger
                // answering what it got.
                for (char c : script.front().reply) {
                    session.receiveByte(uchar(c));
                    if (apart)
                        session.tick();
                }
                script.erase(script.begin());
            }
            // The run ends early only when the script is used up and the session has settled idle
            // or dead; otherwise it uses every tick, e.g. when the script ends midway and the
            // session keeps waiting.
            if (script.empty() && (session.DeviceState == dsIdle || session.DeviceState == dsDead))
                break;
        }
        // The exchanges still unanswered; 0 means the session sent every expected command.
        left = int(script.size());
    }

    // Each entry as quoted name, comma, size, in the session's order; an unreadable size shows as
    // "?".
    QStringList fileNames() const
    {
        QStringList out;
        for (const DirFile& f : session.DirFiles)
            out << DeviceText(DirFileEntryText(f));
        return out;
    }

    TestHost& m_host;
    DeviceSession session;
    // The commands whose replies come with a tick of the session's timer between any two bytes, as
    // between reads.
    QList<QByteArray> tickEachByteOf;
    // Empty while every command sent matched the script.
    std::string mismatch;
    QList<QByteArray> order;
    int left = 0;
};

class DeviceSessionTest : public ::testing::Test {
protected:
    // Every test starts from the same pinned time, with both hooks set and the beeps counted from
    // zero.
    void SetUp() override
    {
        g_now = QDateTime(QDate(2020, 8, 20), QTime(14, 30, 0));
        SetClockHook(pinnedNow);
        SetSoundHook(countBeep);
        g_beeps = 0;
    }
    void TearDown() override
    {
        // The hooks point at this file's functions; clearing them leaves no test clock or sound
        // behind for later tests.
        SetClockHook(nullptr);
        SetSoundHook(nullptr);
    }

    // The logger's clock reply, `offsetMs` from the pinned computer clock (whole seconds shown).
    static QByteArray clockReply(qint64 offsetMs)
    {
        // The logger's CK answer: its echo, then time and date in whole seconds; toString drops
        // the milliseconds, so the offset the session sees can be smaller than the real one.
        const QDateTime t = g_now.addMSecs(offsetMs);
        return "CK\r\n" + t.toString("'Time='HH:mm:ss' Date='MM/dd/yyyy").toLatin1() + "\r\n";
    }
    static QByteArray setClockCommand()
    {
        // The set-clock command the session must send, built from the computer's pinned time and
        // ended by a CR alone.
        return g_now.toString("'CK='MM/dd/yyyy,HH:mm:ss").toLatin1() + "\r";
    }
};

// ---- Linking, identity and clock ---------------------------------------------------------------

struct ClockCase {
    const char* name;
    qint64 pcMs; // milliseconds of the computer's clock within its second
    qint64 offsetMs; // the logger's clock minus the computer's, before its milliseconds are cut
    // Whether a set-clock command must follow the clock reply.
    bool sets;
};

class ClockOffsetTest : public DeviceSessionTest, public ::testing::WithParamInterface<ClockCase> { };

TEST_P(ClockOffsetTest, SetsTheClockExactlyWhenItIsFiveSecondsOrMoreOff)
{
    const ClockCase& c = GetParam();
    // Moves the computer's clock within its second before the reply is built from it.
    g_now = g_now.addMSecs(c.pcMs);
    TestHost host;
    Driver d(host);
    // The logger shows whole seconds: 4.9 s is the computer at .100 and the logger 5 s on.
    const QByteArray ck = clockReply(c.offsetMs);
    // Every start sends ENQ and reads the clock; the set command is added only when the case
    // expects it, so a set that is not wanted shows as a mismatch.
    std::vector<Exchange> script = { { "\x05", Identity }, { "CK\r", ck } };
    if (c.sets)
        script.push_back({ setClockCommand(), setClockCommand() + "\nOK\r\n" });
    script.push_back({ "TREE \\\r", Tree });
    script.push_back({ "DIR /\r", Listing });
    d.run(script);
    EXPECT_EQ(d.mismatch, "") << c.name;
    EXPECT_EQ(d.left, 0) << c.name;
    EXPECT_EQ(d.session.DeviceState, dsIdle) << c.name;
    // Nothing beyond the script may have been sent after the listing.
    EXPECT_EQ(host.sent, "") << c.name << ": nothing more is sent";
}

// "4 s behind" shows 4 s less, under the limit, so there is no set, while "5 s behind" must set:
// the rule applies to the size of the difference in either direction.
INSTANTIATE_TEST_SUITE_P(Offsets, ClockOffsetTest,
    ::testing::Values(ClockCase { "in step", 0, 0, false }, ClockCase { "4.9 s ahead", 100, 5000, false },
        ClockCase { "5 s ahead", 0, 5000, true }, ClockCase { "5 s behind", 0, -5000, true },
        ClockCase { "an hour ahead", 0, 3600000, true }, ClockCase { "4 s behind", 0, -4000, false }));

// A start over TCP: identity, clock, tree and root listing, with no rate switch because the host
// reports an IP link.
TEST_F(DeviceSessionTest, NormalStartOverTcpShowsVersionTreeAndSortedListing)
{
    TestHost host;
    Driver d(host);
    d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) }, { "TREE \\\r", Tree }, { "DIR /\r", Listing } });
    ASSERT_EQ(d.mismatch, "");
    EXPECT_EQ(host.label, "V1.06a 08/20/20");
    EXPECT_EQ(d.session.LinkedDeviceText, "V1.06a 08/20/20");
    // TreeRows are "depth,name" with the root at depth 0; TreePaths hold the full paths in the
    // same order.
    EXPECT_EQ(d.session.TreeRows, QList<QByteArray>({ "0,(root)", "1,data", "1,logs", "2,2020" }));
    EXPECT_EQ(d.session.TreePaths, QList<QByteArray>({ "/", "/data", "/logs", "/logs/2020" }));
    // Sorted rather than in listed order, with the folder entry left out.
    EXPECT_EQ(d.fileNames(), QStringList({ "\"A.TXT\",7", "\"b.txt\",1234" }));
    EXPECT_EQ(host.treeShown, 1);
    EXPECT_EQ(host.listingShown, 1);
    EXPECT_TRUE(host.rateChanges.empty());
}

TEST_F(DeviceSessionTest, NamesKeepTheControlBytesTheLoggerSentAndAreNotWorkedOn)
{
    // Control bytes inside names stay in them (so the name is refused, not taken for another one);
    // stray ones on the tree's other lines do not turn those lines into folders.
    const QByteArray tree = "TREE \\\r\nDirectory TREE for \\\r\n\x02------------------------\r\n"
                            "da\x01ta\r\nlogs\r\n  20\x7f\b20\r\n  x\ry\r\n\x03\r\n";
    // Control bytes go into names, into the size column, in front of a line and inside a date, and
    // a CR or LF into names; w.txt, whose date holds a control byte, is absent from the expected
    // names.
    const QByteArray listing = "DIR /\r\n Directory of /\r\n" + entryLine("2", "de\x01.txt")
        + entryLine("7", "A.TXT") + entryLine("3", "x\x7f.txt") + entryLine("1\x01", "y.txt") + "\x01"
        + entryLine("4", "z.txt") + "20\x01" + entryLine("5", "w.txt").mid(2) + entryLine("6", "l\nf.txt")
        + entryLine("8", "c\rr.txt") + FreeLine;
    TestHost host;
    Driver d(host);
    d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) }, { "TREE \\\r", tree }, { "DIR /\r", listing } });
    ASSERT_EQ(d.mismatch, "");
    // Only the logger's own line end ends a line: a CR or LF elsewhere stays in the name.
    EXPECT_EQ(d.session.TreeRows,
        QList<QByteArray>({ "0,(root)", "1,da\x01ta", "1,logs", "2,20\x7f\b20", "2,x\ry" }));
    EXPECT_EQ(d.session.TreePaths,
        QList<QByteArray>({ "/", "/da\x01ta", "/logs", "/logs/20\x7f\b20", "/logs/x\ry" }));
    // The columns are the logger's own, control bytes counted, from the line's first character on;
    // a line they make no entry lists nothing. A CR or LF inside the line is part of it.
    EXPECT_EQ(d.fileNames(),
        QStringList({ "\"A.TXT\",7", "\"c\rr.txt\",8", "\"de\x01.txt\",2", "\"l\nf.txt\",6",
            "\"x\x7f.txt\",3", "\"y.txt\",1", "\"z.txt\",4" }));
    // Rows 0..6 are A.TXT, c\rr.txt, de\x01.txt, l\nf.txt, x\x7f.txt, y.txt and z.txt; the four
    // names holding a control byte are refused, one text each, while y.txt's control byte in the
    // size column does not touch its name.
    EXPECT_EQ(d.session.unworkableFiles(0, 6).size(), 4);
    // Row 2's refusal starts with its name made visible, then a newline.
    EXPECT_TRUE(
        d.session.unworkableFiles(2, 2).value(0).startsWith(QString::fromUtf8("de\xe2\x90\x81.txt\n")));
    EXPECT_EQ(d.session.unworkableFiles(0, 0), QStringList());
    // Of tree rows 0..4, the three folders with control bytes are refused; row 2, /logs, is not.
    EXPECT_EQ(d.session.unworkableFolders(0, 4).size(), 3);
    EXPECT_EQ(d.session.unworkableFolders(2, 2), QStringList());
}

// ---- Line ends ---------------------------------------------------------------------------------

struct LineEndCase {
    const char* name;
    // The bytes that end each line of the tree and listing replies.
    QByteArray end;
};

class LineEndTest : public DeviceSessionTest,
                    public ::testing::WithParamInterface<std::tuple<LineEndCase, bool>> { };

TEST_P(LineEndTest, EveryLineEndGivesTheSameTreeAndListing)
{
    // Every line end is run twice: with the reply in one read, and with a tick between any two
    // bytes.
    const auto& [c, eachByteApart] = GetParam();
    // The tree and the listing end their lines so, the tree's closing empty line included.
    const auto ended = [&](QByteArray reply) { return reply.replace("\r\n", c.end); };
    TestHost host;
    Driver d(host);
    if (eachByteApart)
        d.tickEachByteOf = { "TREE \\\r", "DIR /\r" };
    d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) }, { "TREE \\\r", ended(Tree) },
        { "DIR /\r", ended(Listing) } });
    ASSERT_EQ(d.mismatch, "") << c.name;
    EXPECT_EQ(d.session.DeviceState, dsIdle) << c.name;
    EXPECT_EQ(d.session.TreeRows, QList<QByteArray>({ "0,(root)", "1,data", "1,logs", "2,2020" })) << c.name;
    EXPECT_EQ(d.session.TreePaths, QList<QByteArray>({ "/", "/data", "/logs", "/logs/2020" })) << c.name;
    EXPECT_EQ(d.fileNames(), QStringList({ "\"A.TXT\",7", "\"b.txt\",1234" })) << c.name;
    // No line-end byte is left inside a name, so nothing is refused.
    EXPECT_EQ(d.session.unworkableFiles(0, 1), QStringList()) << c.name;
    EXPECT_EQ(d.session.unworkableFolders(0, 3), QStringList()) << c.name;
}

// Five line ends by two read styles make ten cases, named e.g. "CRLF_OneRead" with the blanks
// removed.
INSTANTIATE_TEST_SUITE_P(Ends, LineEndTest,
    ::testing::Combine(::testing::Values(LineEndCase { "CR", "\r" }, LineEndCase { "LF", "\n" },
                           LineEndCase { "CR LF", "\r\n" }, LineEndCase { "CR CR LF", "\r\r\n" },
                           LineEndCase { "LF CR", "\n\r" }),
        ::testing::Bool()),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).name;
        std::erase(name, ' ');
        return name + (std::get<1>(info.param) ? "_EachByteApart" : "_OneRead");
    });

// A name holding a CR or LF is the logger's one name, kept whole and refused, under every line end that
// can tell it apart from the line's end; a plain name is listed under every line end.
struct NameAtLineEnd {
    const char* what;
    QByteArray name;
};

class NameLineEndTest
    : public DeviceSessionTest,
      public ::testing::WithParamInterface<std::tuple<LineEndCase, NameAtLineEnd, bool>> { };

TEST_P(NameLineEndTest, ANameIsTheLoggersWholeOrIsRefused)
{
    const auto& [e, n, eachByteApart] = GetParam();
    const QByteArray& E = e.end;
    // The tested name sits under /logs between two plain lines, so a name split at its CR or LF
    // would add or lose a folder.
    const QByteArray tree = "TREE \\" + E + "Directory TREE for \\" + E + "------------------------" + E + "logs"
        + E + "  " + n.name + E + "data" + E + E;
    // Lines are built without an end and E is added after each; FreeLine loses its own CR LF for
    // the same reason.
    const QByteArray listing = "DIR /" + E + " Directory of /" + E + entryLine("<DIR>", "logs", "2020-08-20", "")
        + E + entryLine("5", n.name, "2020-08-20", "") + E + entryLine("7", "B.TXT", "2020-08-20", "") + E
        + FreeLine.chopped(2) + E;
    TestHost host;
    Driver d(host);
    if (eachByteApart)
        d.tickEachByteOf = { "TREE \\\r", "DIR /\r" };
    d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) }, { "TREE \\\r", tree }, { "DIR /\r", listing } });
    const std::string what = std::string(n.what) + " with lines ending " + e.name;
    ASSERT_EQ(d.mismatch, "") << what;
    ASSERT_EQ(d.session.DeviceState, dsIdle) << what;
    // What a command may name: the listed files and the tree's folders that no refusal stops.
    QList<QByteArray> files, folders;
    // Collects what commands may name: the raw bytes of every file row without a refusal.
    for (int row = 0; row < d.session.dirFileCount(); ++row)
        if (d.session.unworkableFiles(row, row).isEmpty())
            files << d.session.dirFileName(row);
    // Row 0 is the root, which is not a name to work on.
    for (int row = 1; row < d.session.TreePaths.size(); ++row)
        if (d.session.unworkableFolders(row, row).isEmpty())
            folders << d.session.TreePaths[row];
    const bool plain = n.name == "DATA01.TXT";
    // Under CR alone or LF alone that byte is the line end: nothing can tell a name holding it.
    const bool untold = (E == "\r" && n.name.contains('\r')) || (E == "\n" && n.name.contains('\n'));
    // For these only the checks above apply: no mismatch and an idle end.
    if (untold)
        return;
    // A plain name is listed beside B.TXT; a name holding a CR or LF is not among the workable
    // ones.
    EXPECT_EQ(files, plain ? QList<QByteArray>({ "B.TXT", "DATA01.TXT" }) : QList<QByteArray>({ "B.TXT" }))
        << what;
    // The tree keeps the logger's order, /logs, its child, then /data, rather than sorting.
    EXPECT_EQ(folders,
        plain ? QList<QByteArray>({ "/logs", "/logs/DATA01.TXT", "/data" }) : QList<QByteArray>({ "/logs", "/data" }))
        << what;
    if (!plain) {
        // The refused name is still present whole in the listing and in the tree, so it was not
        // cut at its CR or LF into another name.
        EXPECT_TRUE(std::any_of(d.session.DirFiles.begin(), d.session.DirFiles.end(),
            [&](const DirFile& f) { return f.name == n.name; }))
            << what;
        EXPECT_TRUE(d.session.TreePaths.contains("/logs/" + n.name)) << what;
    }
}

// Five line ends, five names and two read styles give fifty cases; blanks in their names become
// underscores.
INSTANTIATE_TEST_SUITE_P(Names, NameLineEndTest,
    ::testing::Combine(::testing::Values(LineEndCase { "CR LF", "\r\n" }, LineEndCase { "CR CR LF", "\r\r\n" },
                           LineEndCase { "LF CR", "\n\r" }, LineEndCase { "LF", "\n" }, LineEndCase { "CR", "\r" }),
        ::testing::Values(NameAtLineEnd { "plain", "DATA01.TXT" }, NameAtLineEnd { "CR inside", "DATA01.TXT\rX" },
            NameAtLineEnd { "CR at the end", "DATA01.TXT\r" }, NameAtLineEnd { "LF at the end", "DATA01.TXT\n" },
            NameAtLineEnd { "LF inside", "DA\nTA01.TXT" }),
        ::testing::Bool()),
    [](const auto& info) {
        std::string name = std::string(std::get<1>(info.param).what) + "_" + std::get<0>(info.param).name
            + (std::get<2>(info.param) ? "_EachByteApart" : "_OneRead");
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(DeviceSessionTest, ABridgeThatEndsOnlyTheLoggersLinesOtherwiseStillLists)
{
    // The echo ends CR LF, the logger's own lines CR CR LF.
    const auto bridged = [](const QByteArray& echo, QByteArray rest) { return echo + "\r\n" + rest.replace("\r\n", "\r\r\n"); };
    TestHost host;
    Driver d(host);
    d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) },
        { "TREE \\\r", bridged("TREE \\", Tree.mid(QByteArray("TREE \\\r\n").size())) },
        { "DIR /\r", bridged("DIR /", Listing.mid(QByteArray("DIR /\r\n").size())) } });
    ASSERT_EQ(d.mismatch, "");
    EXPECT_EQ(d.session.TreePaths, QList<QByteArray>({ "/", "/data", "/logs", "/logs/2020" }));
    EXPECT_EQ(d.fileNames(), QStringList({ "\"A.TXT\",7", "\"b.txt\",1234" }));
    EXPECT_EQ(d.session.unworkableFiles(0, 1), QStringList());
}

struct LinkCase {
    const char* name;
    std::vector<Exchange> script;
    const char* label;
    // `state` is the DeviceState expected after the run, `label` the link text shown.
    int state;
};

class LinkTest : public DeviceSessionTest, public ::testing::WithParamInterface<LinkCase> { };

TEST_P(LinkTest, LinksOrGivesUp)
{
    const LinkCase& c = GetParam();
    TestHost host;
    Driver d(host);
    // At most 200 ticks; the no-logger case must give up within them.
    d.run(c.script, 200);
    EXPECT_EQ(d.mismatch, "") << c.name;
    EXPECT_EQ(d.left, 0) << c.name;
    EXPECT_EQ(host.label, c.label) << c.name;
    EXPECT_EQ(d.session.DeviceState, c.state) << c.name;
}

// n ENQs that all get the same reply; an empty reply is silence.
std::vector<Exchange> enqs(int n, const QByteArray& reply = {})
{
    return std::vector<Exchange>(size_t(n), Exchange { "\x05", reply });
}

std::vector<Exchange> join(std::vector<Exchange> a, const std::vector<Exchange>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A run ending in dsReadClock has linked: the script stops at the identity, so the session waits
// for its clock reply. A version field 105 followed by two blanks gives V1.05 with a blank letter;
// unparsable fields give V0.00 and an empty date. The 2000-byte line without a CR links nothing,
// and the identity after the next ENQ does. The first case expects exactly ten ENQs before dsDead.
INSTANTIATE_TEST_SUITE_P(Identity, LinkTest,
    ::testing::Values(LinkCase { "no logger: ten ENQs, then given up", enqs(10), "No Ferrox Plus!", dsDead },
        LinkCase { "an identity preceded by another line: the second ENQ links",
            { { "\x05", "junk\r\n" + Identity }, { "\x05", Identity } }, "V1.06a 08/20/20", dsReadClock },
        LinkCase {
            "CR-only line ends", { { "\x05", "FXP 105  01/02/21\r" } }, "V1.05  01/02/21", dsReadClock },
        LinkCase { "unparsable fields still link, with nothing of them shown", { { "\x05", "FXPxabc\r\n" } },
            "V0.00  ", dsReadClock },
        LinkCase { "a NUL is dropped; a 0xFF glued to the identity spoils that try only",
            { { "\x05", QByteArray("\0\xff", 2) + Identity }, { "\x05", QByteArray("\0", 1) + Identity } },
            "V1.06a 08/20/20", dsReadClock },
        LinkCase { "an overlong line without CR wraps and the identity after the next ENQ links",
            join(enqs(1, QByteArray(2000, 'x')), { { "\x05", "\r\n" + Identity } }), "V1.06a 08/20/20",
            dsReadClock }));

TEST_F(DeviceSessionTest, ASecondLoggerWithAPartialIdentityShowsNothingOfTheFirst)
{
    TestHost host;
    Driver d(host);
    // The first identity is read within 20 ticks; setting DeviceState back to dsStart then links
    // again, as with another logger.
    d.run({ { "\x05", Identity } }, 20);
    ASSERT_EQ(d.session.DeviceFirmwareVersion, 106);
    d.session.DeviceState = dsStart;
    d.run({ { "\x05", "FXPx\r\n" } }, 20);
    // A partial identity clears all three fields rather than keeping the first logger's.
    EXPECT_EQ(d.session.DeviceFirmwareVersion, 0);
    EXPECT_EQ(d.session.DeviceFirmwareLetter, ' ');
    EXPECT_STREQ(d.session.DeviceFirmwareDate, "");
}

TEST_F(DeviceSessionTest, InvalidLoggerDateSetsTheClockOnce)
{
    TestHost host;
    Driver d(host);
    // A date with zero month and day cannot be read, so the clock is set exactly once; an OK
    // without an echo ends the set.
    d.run({ { "\x05", Identity }, { "CK\r", "CK\r\nTime=00:00:00 Date=00/00/2000\r\n" },
        { setClockCommand(), "OK\r\n" }, { "TREE \\\r", Tree }, { "DIR /\r", Listing } });
    EXPECT_EQ(d.mismatch, "");
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.session.DeviceState, dsIdle);
}

TEST_F(DeviceSessionTest, SwitchesToMaximumRateOnSerialLinks)
{
    TestHost host;
    host.ip = false;
    Driver d(host);
    // On a serial link the session asks for the port's maximum, changes the port after the
    // logger's OK, and sends ENQ again at the new rate before going on.
    d.run({ { "\x05", Identity }, { "BAUD=921600\r", "BAUD=921600\r\nOK\r\n" }, { "\x05", Identity },
        { "CK\r", clockReply(0) }, { "TREE \\\r", Tree }, { "DIR /\r", Listing } });
    EXPECT_EQ(d.mismatch, "");
    EXPECT_EQ(host.rateChanges, std::vector<uint32_t>({ 921600 }));
    // SavedBaudRate keeps the rate used before the switch.
    EXPECT_EQ(d.session.SavedBaudRate, 19200);
    EXPECT_EQ(d.session.DeviceState, dsIdle);
    EXPECT_EQ(host.label, "V1.06a 08/20/20");
}

TEST_F(DeviceSessionTest, SwitchWaitsLongerThanTheLineTimeAtLowRates)
{
    // The command, its echo and the reply take over a second at 300 baud.
    EXPECT_EQ(DeviceSession::rateSwitchTick(19200), 8);
    EXPECT_EQ(DeviceSession::rateSwitchTick(115200), 8);
    // At 300 baud the bound is 1 + (800000 / 300) / 100 = 1 + 2666 / 100 = 27 ticks in integer
    // arithmetic.
    EXPECT_GE(DeviceSession::rateSwitchTick(300), 1 + (2 * 40 * 10 * 1000 / 300) / 100);
    // At 1200 baud it must already exceed the 8 of higher rates.
    EXPECT_GT(DeviceSession::rateSwitchTick(1200), 8);
}

TEST_F(DeviceSessionTest, FailedSwitchGoesBackToTheNormalRateAndSaysSo)
{
    TestHost host;
    host.ip = false;
    Driver d(host);
    // No answer to the BAUD command, nor to the ENQ at the new rate.
    d.run({ { "\x05", Identity }, { "BAUD=921600\r", "" }, { "\x05", "" } }, 40);
    EXPECT_EQ(d.session.DeviceState, dsDead);
    // The port goes to the maximum and then back, 0 asking for the normal rate.
    EXPECT_EQ(host.rateChanges, std::vector<uint32_t>({ 921600, 0 }));
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].startsWith("ERROR: Switch to Max Baud Rate failed!"));
    // The saved rate is cleared once it has been given back.
    EXPECT_EQ(d.session.SavedBaudRate, 0);
}

TEST_F(DeviceSessionTest, NoSwitchWhenUnwantedOrAlreadyFast)
{
    // Once with the switch unwanted at 19200, once wanted but already at the maximum 921600; the
    // script stops at CK, so only the first steps are checked.
    for (bool want : { false, true }) {
        TestHost host;
        host.ip = false;
        host.wantMax = want;
        host.rate = want ? 921600 : 19200;
        Driver d(host);
        d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) } }, 30);
        EXPECT_EQ(d.mismatch, "") << want;
        EXPECT_TRUE(host.rateChanges.empty());
    }
}

TEST_F(DeviceSessionTest, FirmwareQuestionComesOnceAtTheFirstIdleForOldLoggers)
{
    TestHost host;
    host.ip = false;
    host.wantMax = false;
    host.firmwarePath = "/x/FXP_V106.HEX";
    host.firmwareVersion = 106;
    // The logger reports 105 and the newest file is 106, so an update is offered.
    Driver d(host);
    d.run({ { "\x05", "FXP 105  08/20/20\r\n" }, { "CK\r", clockReply(0) }, { "TREE \\\r", Tree },
        { "DIR /\r", Listing } });
    // Five further idle ticks must not ask again.
    for (int i = 0; i < 5; ++i)
        d.session.tick();
    EXPECT_TRUE(host.updateButton);
    EXPECT_EQ(host.firmwareOffers, 1);
}

// ---- Silence and garbage -----------------------------------------------------------------------

TEST_F(DeviceSessionTest, SilenceInAWaitingStepEndsInTheNoAnswerPath)
{
    TestHost host;
    Driver d(host);
    // The tree reply stops after its echo, leaving the session waiting for the rest.
    d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) }, { "TREE \\\r", "TREE \\\r\n" } }, 50);
    ASSERT_EQ(d.session.DeviceState, dsTree);
    // At most NoAnswerTicks + 2 ticks, stopping as soon as the session gives up.
    for (int i = 0; i < DeviceSession::NoAnswerTicks + 2 && d.session.DeviceState != dsDead; ++i)
        d.session.tick();
    EXPECT_EQ(d.session.DeviceState, dsDead);
    EXPECT_EQ(host.label, "No Ferrox Plus!");
    EXPECT_TRUE(host.timerStopped);
    // After giving up, the session no longer waits for a reply.
    EXPECT_FALSE(d.session.ReplyMode);
}

TEST_F(DeviceSessionTest, BytesKeepASlowReplyAlive)
{
    TestHost host;
    Driver d(host);
    // The listing reply stops after its echo.
    d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) }, { "TREE \\\r", Tree },
              { "DIR /\r", "DIR /\r\n" } },
        50);
    ASSERT_EQ(d.session.DeviceState, dsListing);
    // One byte every 50 ticks over twice NoAnswerTicks: here each byte counts as a sign of life,
    // so the listing never times out.
    for (int i = 0; i < 2 * DeviceSession::NoAnswerTicks; ++i) {
        d.session.tick();
        if (i % 50 == 0)
            d.session.receiveByte(' ');
    }
    EXPECT_EQ(d.session.DeviceState, dsListing);
}

struct ListingCase {
    const char* name;
    QByteArray reply;
    QStringList files;
};

class ListingTest : public DeviceSessionTest, public ::testing::WithParamInterface<ListingCase> { };

TEST_P(ListingTest, ShowsTheFilesItCanRead)
{
    const ListingCase& c = GetParam();
    TestHost host;
    Driver d(host);
    d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) }, { "TREE \\\r", Tree }, { "DIR /\r", c.reply } });
    EXPECT_EQ(d.mismatch, "") << c.name;
    EXPECT_EQ(d.session.DeviceState, dsIdle) << c.name;
    EXPECT_EQ(d.fileNames(), c.files) << c.name;
}

// "abc" and "-1" give "?" as the size while the file is still listed, and the 14-digit size is
// kept whole; short lines and the 5000-byte line give nothing. In the size-column case entryLine
// pads to 15, so any size field of 15 characters or more leaves no blank before the name and lists
// nothing; only the 14-digit size leaves one and lists B.TXT. The NUL and 0xFF line gives nothing,
// and "a b " keeps its trailing blank.
INSTANTIATE_TEST_SUITE_P(Replies, ListingTest,
    ::testing::Values(ListingCase { "columns as listed", Listing, { "\"A.TXT\",7", "\"b.txt\",1234" } },
        ListingCase { "short lines, garbled sizes, a 1980 date and an overlong line",
            "2020-08-20 short\r\n2020-08-20  14:30:05    12\r\n" + entryLine("abc", "nosize.txt")
                + entryLine("-1", "minus.txt") + entryLine("5", "old.txt", "1980-01-01")
                + entryLine("99999999999999", "big") + QByteArray(5000, 'y') + "\r\n20 File(s) here\r\n"
                + FreeLine,
            { "\"big\",99999999999999", "\"minus.txt\",?", "\"nosize.txt\",?", "\"old.txt\",5" } },
        ListingCase { "NUL, 0xFF and Latin-1 names; CR-only ends",
            entryLine("3", "r\xe9sum\xe9.txt", "2020-08-20", "\r") + QByteArray("\0\xff\r", 3)
                + entryLine("4", "a b ", "2020-08-20", "\r") + FreeLine,
            { "\"a b \",4", QString::fromLatin1("\"r\xe9sum\xe9.txt\",3") } },
        ListingCase { "names that sort differently quoted keep their sizes",
            entryLine("1", "a b") + entryLine("2", "a") + entryLine("3", "A") + FreeLine,
            { "\"A\",3", "\"a\",2", "\"a b\",1" } },
        ListingCase { "an error reply ends the listing", "DIR /\r\nERR#2 File not found\r\n", {} },
        // The name begins at its column only behind a size that ended, with a blank, before it.
        ListingCase { "sizes that run into the name column list no file",
            entryLine("18446744073709551616 ", "DATA01.TXT") + entryLine("00000000000000001234 ", "DATA01.TXT")
                + entryLine("      1234567890123 ", "DATA01.TXT") + entryLine("123456789012345", "DATA01.TXT")
                + entryLine("12345678901234", "B.TXT") + FreeLine,
            { "\"B.TXT\",12345678901234" } },
        ListingCase { "another logger's free-space line", "  0 files\r\n  123 bytes free\r\n", {} }));

TEST_F(DeviceSessionTest, ListingUsesFolderAndMask)
{
    // The all-files mask "*.*" is left out; an empty folder leaves the mask alone; otherwise
    // folder and mask are joined with a slash.
    EXPECT_EQ(ListingCommand("/", "*.*"), "DIR /\r");
    EXPECT_EQ(ListingCommand("", "*.txt"), "DIR *.txt\r");
    EXPECT_EQ(ListingCommand("/logs", "*.*"), "DIR /logs\r");
    EXPECT_EQ(ListingCommand("/logs", "20*.*"), "DIR /logs/20*.*\r");
}

// ---- Judge and tree parser ---------------------------------------------------------------------

struct JudgeCase {
    int state;
    int phase;
    QByteArray line;
    ReplyEffect effect;
};

class JudgeTest : public ::testing::TestWithParam<JudgeCase> { };

TEST_P(JudgeTest, JudgesTheLineByState)
{
    const JudgeCase& c = GetParam();
    // JudgeReply depends only on the state, the phase and the line, so it is tested without a
    // session.
    EXPECT_EQ(int(JudgeReply(c.state, c.phase, c.line)), int(c.effect))
        << "state " << c.state << " line \"" << c.line.toStdString() << '"';
}

// "OK" ends a delete only exactly, while an "err#" line fails in either case; a rename takes "ok"
// as its line. A copy line of digits and dots gives Complete with ten digits but nothing with
// nine, and the echoed COPY command gives nothing. The same fetch echo counts in phase 0 but not
// in phase 1, and an error is ignored in phase 2 of a copied-file fetch. Any line while idle gives
// CompleteKeep.
INSTANTIATE_TEST_SUITE_P(Table, JudgeTest,
    ::testing::Values(JudgeCase { dsDeleteFiles, 0, "OK", ReplyEffect::Complete },
        JudgeCase { dsDeleteFiles, 0, "OK ", ReplyEffect::None },
        JudgeCase { dsDeleteFiles, 0, "ok", ReplyEffect::None },
        JudgeCase { dsDeleteFiles, 0, "err#2 gone", ReplyEffect::Failed },
        JudgeCase { dsRenameFile, 0, "ok", ReplyEffect::RenameLine },
        JudgeCase { dsReadClock, 0, "TIME=1", ReplyEffect::Complete },
        JudgeCase { dsCopyFiles, 0, "123456789...", ReplyEffect::None },
        JudgeCase { dsCopyFiles, 0, "1234567890...", ReplyEffect::Complete },
        JudgeCase { dsCopyFiles, 0, "Copy a to b...ERR!", ReplyEffect::CopyFailed },
        JudgeCase { dsCopyFiles, 0, "COPY \"/a\" \"/b\"", ReplyEffect::None },
        JudgeCase { dsCopyFolders, 0, "Files Copied = ", ReplyEffect::None },
        JudgeCase { dsCopyFolders, 0, "Files Copied = 3", ReplyEffect::Complete },
        JudgeCase { dsNewFile, 0, "storing text in file: /x", ReplyEffect::Complete },
        JudgeCase { dsNewFileClose, 0, "CLOSED FILE: /x", ReplyEffect::Complete },
        JudgeCase { dsFetchFile, 0, "ULY \"/a\"", ReplyEffect::EchoSeen },
        JudgeCase { dsFetchFile, 1, "ULY \"/a\"", ReplyEffect::None },
        JudgeCase { dsFetchCutFiles, 1, "Uploading \"/a\" 3 bytes", ReplyEffect::LoggerReady },
        JudgeCase { dsSendCutFiles, 0, "DLY \"/a\"", ReplyEffect::EchoSeen },
        JudgeCase { dsSendBackFile, 0, "YMODEM Download \"/a\" ready", ReplyEffect::LoggerReady },
        JudgeCase { dsFetchFile, 1, "ERR#8 Disk error", ReplyEffect::Failed },
        JudgeCase { dsSendCopiedFiles, 0, "ERR#3 File not found", ReplyEffect::Failed },
        JudgeCase { dsFetchCopiedFiles, 2, "ERR#8 Disk error", ReplyEffect::None },
        JudgeCase { dsIdentity, 0, "", ReplyEffect::None },
        JudgeCase { dsIdle, 0, "anything", ReplyEffect::CompleteKeep }));

struct TreeCase {
    const char* name;
    QList<QByteArray> lines;
    QList<QByteArray> paths;
};

class TreeTest : public ::testing::TestWithParam<TreeCase> { };

TEST_P(TreeTest, BuildsPathsFromIndentedLines)
{
    const TreeCase& c = GetParam();
    TreeParser p;
    p.reset();
    // A tree read before leaves nothing behind.
    p.addLine("old");
    // Lines of a tree read before, then a second reset, which must leave nothing of them.
    p.addLine("  older");
    p.reset();
    // Lines stop at the one addLine marks as End, the closing empty line.
    for (const QByteArray& l : c.lines)
        if (p.addLine(l) == TreeParser::Line::End)
            break;
    EXPECT_EQ(p.paths, c.paths) << c.name;
}

// Two blanks make one level: a single blank stays in the name, and three blanks give one level
// with the last blank kept (" b"). A skipped level or a start too deep attaches to the deepest
// folder so far, or to the root. A path of over 303 characters is kept whole.
INSTANTIATE_TEST_SUITE_P(Table, TreeTest,
    ::testing::Values(
        TreeCase { "two top folders, one child", { "a", "  c", "b", "" }, { "/", "/a", "/a/c", "/b" } },
        TreeCase { "a missing level appends", { "a", "    x", "" }, { "/", "/a", "/a/x" } },
        TreeCase { "echo, heading and rule", { "TREE \\", "Directory TREE for \\", "--------", "d", "" },
            { "/", "/d" } },
        TreeCase { "one odd blank stays in the name", { " a", "   b", "" }, { "/", "/ a", "/ a/ b" } },
        TreeCase { "an empty tree", { "" }, { "/" } },
        TreeCase { "begins too deep", { "    deep", "" }, { "/", "/deep" } },
        TreeCase { "back up two levels", { "a", "  b", "    c", "  d", "e", "" },
            { "/", "/a", "/a/b", "/a/b/c", "/a/d", "/e" } },
        TreeCase { "a path past 303 characters", { QByteArray(200, 'p'), "  " + QByteArray(200, 'q'), "" },
            { "/", "/" + QByteArray(200, 'p'), "/" + QByteArray(200, 'p') + "/" + QByteArray(200, 'q') } }));

// ---- Names ---------------------------------------------------------------------------------------

struct NameCase {
    QString typed;
    bool ok;
};

class NameTest : public ::testing::TestWithParam<NameCase> { };

TEST_P(NameTest, RefusesNamesThatWouldBreakOrEscapeACommand)
{
    QByteArray bytes;
    // The same CheckDeviceName as in the rule test, here judged only as taken or refused.
    const QString why = CheckDeviceName(GetParam().typed, bytes);
    EXPECT_EQ(why.isEmpty(), GetParam().ok) << GetParam().typed.toStdString() << ": " << why.toStdString();
}

// 300 x's are refused, being past the 200-character limit.
INSTANTIATE_TEST_SUITE_P(Table, NameTest,
    ::testing::Values(NameCase { "data.txt", true }, NameCase { " lead", true },
        NameCase { QString::fromLatin1("r\xe9sum\xe9"), true }, NameCase { "a\"b", false },
        NameCase { "a/b", false }, NameCase { "a\\b", false }, NameCase { "..", false },
        NameCase { "", false }, NameCase { "   ", false }, NameCase { "tab\there", false },
        NameCase { QString(300, 'x'), false }, NameCase { QString::fromUtf8("\xe2\x82\xac"), false },
        NameCase { "trail ", false }, NameCase { "wild*", false }));

// ---- File operations ---------------------------------------------------------------------------

class FileOpTest : public DeviceSessionTest {
protected:
    // A linked, idle session over the tree /data, /logs, /logs/2020 listing the root.
    void linkIdle(Driver& d)
    {
        // An ASSERT inside this helper ends only the helper on failure; the calling test goes on
        // with a session that is not idle.
        d.run({ { "\x05", Identity }, { "CK\r", clockReply(0) }, { "TREE \\\r", Tree },
            { "DIR /\r", Listing } });
        ASSERT_EQ(d.session.DeviceState, dsIdle);
    }
};

// The reply patches the row recorded at commit, whatever row is selected when it arrives.
TEST_F(FileOpTest, FileRenamePatchesTheRowItWasCommittedFor)
{
    TestHost host;
    Driver d(host);
    linkIdle(d);
    DeviceSession& s = d.session;
    s.RenameDirectory = "/";
    s.RenameOldName = "b.txt";
    s.RenameNewName = "c.txt";
    s.RenameCommitRow = 1;
    s.RenameRow = 0; // the user clicked another row meanwhile
    // The rename is sent as REN with both full paths quoted and a CR.
    s.startStep(dsRenameFile);
    // No listing is fed after the OK, so c.txt in the result comes from patching row 1,
    // RenameCommitRow, and not row 0.
    d.run({ { "REN \"/b.txt\" \"/c.txt\"\r", "OK\r\n" } });
    EXPECT_EQ(d.mismatch, "");
    EXPECT_EQ(d.fileNames(), QStringList({ "\"A.TXT\",7", "\"c.txt\",1234" }));
}

struct OpCase {
    const char* name;
    int state;
    // Sets the session fields the step reads, after linking.
    std::function<void(DeviceSession&)> prepare;
    std::vector<Exchange> script;
    int endState;
    // The number of messages the host must have shown.
    int messages;
};

class OpTableTest : public FileOpTest, public ::testing::WithParamInterface<OpCase> { };

TEST_P(OpTableTest, SendsTheCommandsInOrderAndEndsWhereItShould)
{
    const OpCase& c = GetParam();
    TestHost host;
    Driver d(host);
    linkIdle(d);
    c.prepare(d.session);
    // An idle session must accept the step before it is started.
    ASSERT_TRUE(d.session.canStartStep(false));
    d.session.startStep(c.state);
    d.run(c.script);
    EXPECT_EQ(d.mismatch, "") << c.name;
    EXPECT_EQ(d.left, 0) << c.name;
    EXPECT_EQ(d.session.DeviceState, c.endState) << c.name;
    EXPECT_EQ(host.messages.size(), c.messages) << c.name << ": " << host.messages.join("|").toStdString();
}

// The re-listing of the root expected after steps that change files.
const QByteArray Relist = "DIR /\r";

// A refused rename or new folder ends idle with one message and no re-list, and a folder step
// rereads the tree before the listing. The new file is answered in mixed case and closed by CAN.
// Of five folders to remove, children of another and case variants are dropped, leaving RD for
// /logs and /data. A folder moved onto a name the target holds in another case becomes "(Copy 1)";
// a copy whose "(Copy 1)" exists takes "(Copy 2)". A file copy names only the target folder and
// stops at its first ERR!.
INSTANTIATE_TEST_SUITE_P(Steps, OpTableTest,
    ::testing::Values(OpCase { "rename in /logs, refused: message, idle", dsRenameFile,
                          [](DeviceSession& s) {
                              s.RenameDirectory = "/logs";
                              s.RenameOldName = "a";
                              s.RenameNewName = "b";
                          },
                          { { "REN \"/logs/a\" \"/logs/b\"\r", "ERR#6 File exists\r\n" } }, dsIdle, 1 },
        OpCase { "folder rename rereads the tree", dsRenameFolder,
            [](DeviceSession& s) {
                s.RenameDirectory = "/logs/2020";
                s.RenameNewName = "2021";
            },
            { { "REN \"/logs/2020\" \"/logs/2021\"\r", "ok\r\n" }, { "TREE \\\r", Tree },
                { Relist, Listing } },
            dsIdle, 0 },
        OpCase { "new file: STORE, CAN, re-list", dsNewFile,
            [](DeviceSession& s) {
                s.RenameDirectory = "/";
                s.RenameNewName = "n.txt";
            },
            { { "STORE \"/n.txt\"\r", "Storing text in File: /n.txt\r\n" },
                { "\x18", "Closed file: /n.txt\r\n" }, { Relist, Listing } },
            dsIdle, 0 },
        OpCase { "new folder refused: message, idle", dsNewFolder,
            [](DeviceSession& s) {
                s.RenameDirectory = "/logs";
                s.RenameNewName = "x";
            },
            { { "MD \"/logs/x\"\r", "ERR#6 File exists\r\n" } }, dsIdle, 1 },
        OpCase { "delete three files with progress", dsDeleteFiles,
            [](DeviceSession& s) {
                s.FXFileDeleteList = { "/a", "/b", "/logs/c" };
            },
            { { "DEL \"/a\"\r", "OK\r\n" }, { "DEL \"/b\"\r", "OK\r\n" }, { "DEL \"/logs/c\"\r", "OK\r\n" },
                { Relist, Listing } },
            dsIdle, 0 },
        OpCase { "a refused delete stops, says so and re-lists", dsDeleteFiles,
            [](DeviceSession& s) {
                s.FXFileDeleteList = { "/a", "/b" };
            },
            { { "DEL \"/a\"\r", "ERR#8 Disk error\r\n" }, { Relist, Listing } }, dsIdle, 1 },
        OpCase { "parent and child removed once", dsRemoveFolders,
            [](DeviceSession& s) {
                s.FXDirDeleteList = { "/logs/2020", "/logs", "/data", "/LOGS/2020", "/Data" };
            },
            { { "RD \"/logs\"\r", "OK\r\n" }, { "RD \"/data\"\r", "OK\r\n" }, { "TREE \\\r", Tree },
                { Relist, Listing } },
            dsIdle, 0 },
        OpCase { "files moved into the root", dsMoveFiles,
            [](DeviceSession& s) {
                s.FXFileCutList = { "/logs/x.txt" };
                s.TargetFolder = "/";
            },
            { { "REN \"/logs/x.txt\" \"/x.txt\"\r", "OK\r\n" }, { Relist, Listing } }, dsIdle, 0 },
        OpCase { "folder moved where its name exists in another case", dsMoveFolders,
            [](DeviceSession& s) {
                s.FXDirCutList = { "/x/LOGS" };
                s.TargetFolder = "/";
            },
            { { "REN \"/x/LOGS\" \"/LOGS (Copy 1)\"\r", "OK\r\n" }, { "TREE \\\r", Tree },
                { Relist, Listing } },
            dsIdle, 0 },
        OpCase { "folder copied into its parent gets the next copy name", dsCopyFolders,
            [](DeviceSession& s) {
                s.TreePaths << "/logs/2020 (Copy 1)";
                s.FXDirCopyList = { "/logs/2020" };
                s.TargetFolder = "/logs";
            },
            { { "COPY \"/logs/2020\" \"/logs/2020 (Copy 2)\"\r", "Files Copied = 4\r\n" },
                { "TREE \\\r", Tree }, { Relist, Listing } },
            dsIdle, 0 },
        OpCase { "failed file copy stops with the copy message", dsCopyFiles,
            [](DeviceSession& s) {
                s.FXFileCopyList = { "/a.txt", "/b.txt" };
                s.TargetFolder = "/logs";
            },
            { { "COPY \"/a.txt\" \"/logs\"\r", "Copying \"/a.txt\" to \"/logs/a.txt\"...ERR!\r\n" } }, dsIdle,
            1 },
        OpCase { "files copied keep the list", dsCopyFiles,
            [](DeviceSession& s) {
                s.FXFileCopyList = { "/a.txt" };
                s.TargetFolder = "/logs";
            },
            { { "COPY \"/a.txt\" \"/logs\"\r",
                  "COPY \"/a.txt\" \"/logs\"\r\nCopying \"/a.txt\" to \"/logs/a.txt\"...\r\n" },
                { Relist, Listing } },
            dsIdle, 0 }));

TEST_F(FileOpTest, RefusesFoldersIntoThemselvesAndFilesIntoTheirOwnFolder)
{
    TestHost host;
    // No link is needed: refuseListStep judges the lists against the target alone.
    DeviceSession s(host);
    s.FXDirCutList = { "/logs" };
    EXPECT_FALSE(s.refuseListStep(dsMoveFolders, "/logs/2020").isEmpty());
    // A folder into itself in another case is refused, as is a folder into its own child.
    EXPECT_FALSE(s.refuseListStep(dsMoveFolders, "/LOGS").isEmpty());
    // "/logs2" only shares the first letters with the cut folder and is not inside it, so it is
    // allowed.
    EXPECT_TRUE(s.refuseListStep(dsMoveFolders, "/logs2").isEmpty());
    s.FXFileCopyList = { "/logs/a.txt" };
    // A file copied into its own folder is refused, the folders compared without case.
    EXPECT_FALSE(s.refuseListStep(dsCopyFiles, "/Logs").isEmpty());
    EXPECT_TRUE(s.refuseListStep(dsCopyFiles, "/").isEmpty());
}

// ---- Transfer hand-over time-out ------------------------------------------------------------------

// A logger that never gets ready for a transfer ends the item as failed: the cancel goes out, then
// the step's own end; nothing is deleted on either side and the step says so.
const QByteArray Etx = "\x03\r";

// Each case ends with the cancel, then Etx, one message and an idle session. The list steps also
// start or end with Etx and re-list the root, while the single-file fetch and the send-back do not
// re-list. For the cut fetch, a line other than the ready line leads to no DEL, so the file stays
// on the logger.
INSTANTIATE_TEST_SUITE_P(HandOver, OpTableTest,
    ::testing::Values(OpCase { "a fetch for the viewer without any answer", dsFetchFile,
                          [](DeviceSession& s) {
                              s.DeviceFilePath = "/b.txt";
                              s.FetchAction = fpView;
                          },
                          { { "ULY \"/b.txt\"\r", "" }, { CancelTransfer, "" }, { Etx, "" } }, dsIdle, 1 },
        OpCase { "a send-back echoed but never ready", dsSendBackFile,
            [](DeviceSession& s) { s.DeviceFilePath = "/b.txt"; },
            { { "DLY \"/b.txt\"\r", "DLY \"/b.txt\"\r\n" }, { CancelTransfer, "" }, { Etx, "" } }, dsIdle,
            1 },
        OpCase { "a move from the logger with a garbled ready line deletes nothing", dsFetchCutFiles,
            [](DeviceSession& s) { s.FXFileCutList = { "/b.txt" }; },
            { { Etx, "" }, { "ULY \"/b.txt\"\r", "ULY \"/b.txt\"\r\n\x0f*56;3>4=z\r\n" },
                { CancelTransfer, "" }, { Etx, "" }, { "DIR /\r", Listing } },
            dsIdle, 1 },
        OpCase { "a copy to the logger that is ready but never asks", dsSendCopiedFiles,
            [](DeviceSession& s) { s.PCFileCopyList = { "/tmp/p.txt" }; },
            { { "DLY \"/p.txt\"\r", "DLY \"/p.txt\"\r\nYMODEM Download \"/p.txt\" ready\r\n" },
                { CancelTransfer, "" }, { Etx, "" }, { "DIR /\r", Listing } },
            dsIdle, 1 }));

// The hand-over is timed afresh from each step the logger takes, the echo and then the ready line,
// while stray bytes in between do not count.
TEST_F(FileOpTest, AHandOverThatStepsForwardIsTimedFromItsLastStepAndNotKeptAliveByNoise)
{
    TestHost host;
    Driver d(host);
    linkIdle(d);
    DeviceSession& s = d.session;
    s.DeviceFilePath = "/b.txt";
    s.startStep(dsFetchFile);
    // Ticks the session n times, feeding a stray 'C' every tenth tick.
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            s.tick();
            // A logger that keeps sending something that is not the awaited line.
            if (i % 10 == 0)
                s.receiveByte('C');
        }
    };
    const auto feed = [&](const QByteArray& bytes) {
        for (char c : bytes)
            s.receiveByte(uchar(c));
    };
    ticks(1);
    ASSERT_TRUE(host.sent.endsWith("ULY \"/b.txt\"\r"));
    // Just short of the limit, then the echo.
    ticks(DeviceSession::NoAnswerTicks - 5);
    feed("\r\nULY \"/b.txt\"\r\n");
    // Again just short of the limit since the echo, then the ready line, here ended by a CR alone.
    ticks(DeviceSession::NoAnswerTicks - 5);
    feed("\r\nUploading \"/b.txt\" 1234 bytes\r");
    ASSERT_EQ(s.TransferPhase, tpLoggerReady);
    // More than twice NoAnswerTicks have passed since the start, yet no cancel was sent: the wait
    // runs from the ready line.
    ticks(DeviceSession::NoAnswerTicks - 5);
    EXPECT_EQ(s.DeviceState, dsFetchFile);
    EXPECT_FALSE(host.sent.contains(CancelTransfer));
    // Ten more ticks pass the limit measured from the ready line.
    ticks(10);
    EXPECT_EQ(s.DeviceState, dsIdle);
    // The cancel comes first, then Etx.
    EXPECT_TRUE(host.sent.endsWith(QByteArray(CancelTransfer) + Etx));
    EXPECT_EQ(host.messages.size(), 1);
}

// Fetches of the logger's files into the computer's folder that do not arrive whole: each message
// names the side that failed in its own step.
const QByteArray ReadyB = "ULY \"/b.txt\"\r\nUploading \"/b.txt\" 1234 bytes\r\n";
const QByteArray RefusedB = "ULY \"/b.txt\"\r\nERR#2 File not found\r\n";
const QByteArray ReadyA = "ULY \"/A.TXT\"\r\nUploading \"/A.TXT\" 7 bytes\r\n";
// The problem the host reports for the computer's folder, as a message would quote it.
const QString FullDisk = "\"/pc\": No space left on device";

// A folder problem met in an abandoned paste must not be reported for a later fetch that fails on
// the logger's side.
TEST_F(FileOpTest, AFullComputerFolderOfAnAbandonedPasteIsNotBlamedForALaterRefusal)
{
    TestHost host;
    Driver d(host);
    linkIdle(d);
    DeviceSession& s = d.session;
    host.folderProblem = FullDisk;
    s.FXFileCopyList = { "/b.txt", "/A.TXT" };
    s.startStep(dsFetchCopiedFiles);
    // Three ticks: Etx, then the first fetch up to the logger's readiness.
    d.run({ { Etx, "" }, { "ULY \"/b.txt\"\r", ReadyB } }, 3);
    ASSERT_EQ(d.mismatch, "");
    ASSERT_EQ(s.TransferPhase, tpLoggerReady);
    // The file did not fit; then the link changes and the session starts afresh, the paste abandoned.
    s.DeviceTransferDone = true;
    s.tick();
    s.DeviceState = dsStart;
    linkIdle(d);
    // Only messages of the later fetch are counted.
    host.messages.clear();

    // The folder is still full, but the logger refuses to send the viewed file.
    s.DeviceFilePath = "/b.txt";
    s.FetchAction = fpView;
    s.startStep(dsFetchFile);
    d.run({ { "ULY \"/b.txt\"\r", RefusedB }, { Etx, "" } });
    EXPECT_EQ(d.mismatch, "");
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains("ERR#2")) << host.messages[0].toStdString();
    // The logger's refusal alone, nothing about the computer.
    EXPECT_FALSE(host.messages[0].contains("computer")) << host.messages[0].toStdString();
}

// The logger refuses b.txt, and A.TXT is ready but the computer's folder cannot take it; the one
// closing message lists each failure under its own side.
TEST_F(FileOpTest, APasteWithFailuresOnBothSidesSaysWhichFailedWhere)
{
    TestHost host;
    Driver d(host);
    linkIdle(d);
    DeviceSession& s = d.session;
    host.folderProblem = FullDisk;
    s.FXFileCopyList = { "/b.txt", "/A.TXT" };
    s.startStep(dsFetchCopiedFiles);
    // Six ticks reach A.TXT's readiness after b.txt's refusal, each item started with Etx.
    d.run({ { Etx, "" }, { "ULY \"/b.txt\"\r", RefusedB }, { Etx, "" }, { "ULY \"/A.TXT\"\r", ReadyA } }, 6);
    ASSERT_EQ(d.mismatch, "");
    ASSERT_EQ(s.TransferPhase, tpLoggerReady);
    s.DeviceTransferDone = true;
    // The session ends the item with Etx and re-lists before its one message.
    d.run({ { Etx, "" }, { Relist, Listing } });
    EXPECT_EQ(d.mismatch, "");
    ASSERT_EQ(host.messages.size(), 1);
    const QString text = host.messages[0];
    // The logger's part must come first, then the computer's part carrying the host's reason.
    const qsizetype loggerPart = text.indexOf("could not be read whole from the Ferrox");
    const qsizetype computerPart = text.indexOf("The computer's folder could not be written: " + FullDisk);
    ASSERT_GE(loggerPart, 0) << text.toStdString();
    ASSERT_GT(computerPart, loggerPart) << text.toStdString();
    // Each file appears only under the side that failed it.
    EXPECT_TRUE(text.mid(loggerPart, computerPart - loggerPart).contains("b.txt: ERR#2")) << text.toStdString();
    EXPECT_FALSE(text.mid(loggerPart, computerPart - loggerPart).contains("A.TXT")) << text.toStdString();
    EXPECT_TRUE(text.mid(computerPart).contains("A.TXT")) << text.toStdString();
    EXPECT_FALSE(text.mid(computerPart).contains("b.txt")) << text.toStdString();
}

// A cut computer file leaves the computer only once the logger holds it: the sender having had every
// block, the EOT and the end block acknowledged is not enough when the logger then answers with an error
// or its listing shows the file at another size, or not at all.
struct HeldCase {
    const char* name;
    QByteArray answer; // what the logger says once the file has gone
    QByteArray listed; // the file's line in the listing read afterwards
    // Whether the computer file must have been deleted.
    bool removed;
    const char* said; // what the one message says of the file (nullptr: no message)
};

class HeldTest : public FileOpTest, public ::testing::WithParamInterface<HeldCase> { };

// The sender reports every block acknowledged and 5 bytes announced, so only the logger's answer
// and its listing decide.
TEST_P(HeldTest, ACutFileLeavesTheComputerOnlyWhenTheLoggerListsItAtItsSize)
{
    const HeldCase& c = GetParam();
    TestHost host;
    host.sentWhole = true;
    host.sentSize = 5;
    Driver d(host);
    linkIdle(d);
    DeviceSession& s = d.session;
    s.PCFileCutList = { "/pc/p.txt" };
    s.TargetFolder = "/";
    s.startStep(dsSendCutFiles);
    // Three ticks reach the logger's readiness.
    d.run({ { "DLY \"/p.txt\"\r", "DLY \"/p.txt\"\r\nYMODEM Download \"/p.txt\" ready\r\n" } }, 3);
    ASSERT_EQ(d.mismatch, "");
    ASSERT_EQ(s.TransferPhase, tpLoggerReady);
    // Hands the session the transfer's end as whole.
    s.transferEnded(true);
    // The logger's later answer arrives before the run, so the session holds it before it sends
    // Etx.
    for (char ch : c.answer)
        s.receiveByte(uchar(ch));
    // The listing holds the case's line alone; an empty line lists no file.
    d.run({ { Etx, "" }, { "DIR /\r", "DIR /\r\n Directory of /\r\n" + c.listed + FreeLine } });
    EXPECT_EQ(d.mismatch, "") << c.name;
    EXPECT_EQ(s.DeviceState, dsIdle) << c.name;
    // Deleted only when listed at the sent size and with no error.
    EXPECT_EQ(host.removed, c.removed ? QStringList { "/pc/p.txt" } : QStringList()) << c.name;
    ASSERT_EQ(host.messages.size(), c.said ? 1 : 0)
        << c.name << ": " << host.messages.join("|").toStdString();
    if (c.said) {
        EXPECT_TRUE(host.messages[0].contains("stay on the computer")) << host.messages[0].toStdString();
        // The message gives the computer path first, then the case's reason.
        EXPECT_TRUE(host.messages[0].contains(QString("/pc/p.txt") + c.said))
            << host.messages[0].toStdString();
    }
}

// The last case is listed at 5 bytes yet kept, because of the error. Test names turn every
// character that is not a letter or digit into an underscore.
INSTANTIATE_TEST_SUITE_P(Stores, HeldTest,
    ::testing::Values(HeldCase { "listed at the size sent", "", entryLine("5", "p.txt"), true, nullptr },
        HeldCase { "listed shorter", "", entryLine("3", "p.txt"), false,
            "\n    The Ferrox now lists /p.txt with 3 bytes; the file sent has 5." },
        HeldCase { "not listed", "", "", false, " (not in the Ferrox's listing after the store)" },
        HeldCase { "an error after the end, listed all the same", "\r\nERR#7 Disk full\r\n",
            entryLine("5", "p.txt"), false, ": ERR#7 Disk full" }),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(uchar(ch)); }, '_');
        return name;
    });

// canStartStep refuses while a listing runs; when idle, its argument decides: true is refused,
// false allowed.
TEST_F(FileOpTest, BusySessionRefusesANewStep)
{
    TestHost host;
    DeviceSession s(host);
    s.DeviceState = dsListing;
    EXPECT_FALSE(s.canStartStep(false));
    s.DeviceState = dsIdle;
    EXPECT_FALSE(s.canStartStep(true));
    EXPECT_TRUE(s.canStartStep(false));
}

} // namespace
