// Every command of the device protocol against the simulator, over its pseudo-terminal and over TCP: a
// scripted client sends the exact bytes the program sends and compares the exact reply bytes.
#include "../support/TestSupport.h"
#include "SimHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace fxsimtest;

namespace {

// Used as both access and modification time for every fixture path, so each listing line carries
// the same stamp that the Steps table spells out.
constexpr int64_t FixtureTime = 1597933805;  // 2020-08-20 14:30:05 UTC

// The logger's file system for the table below. Times are fixed so the listing lines are exact.
void seedFixture(const QString& root)
{
    // Writes `size` 'x' bytes. The content checks later compare against runs of 'x': the 10-byte
    // a.txt, for example, is expected as "xxxxxxxxxx" after its rename and copy.
    auto file = [&](const QString& path, int size) {
        testsupport::writeFile(root + path, QByteArray(size, 'x'));
    };
    // mkpath also makes the intermediate "logs". "empty" gets no entries, so the tree and the root
    // listing show a folder with nothing in it.
    QDir(root).mkpath("logs/2020");
    QDir(root).mkpath("My Data");
    QDir(root).mkpath("empty");
    // The sizes feed the listing totals: 1234 bytes for the one root file, and 10 + 20 = 30 bytes
    // for the two .txt files under /logs.
    file("/DATA01.TXT", 1234);
    file("/logs/a.txt", 10);
    // The upper-case name beside a lower-case one lets the "*.txt" mask and the rename onto
    // "/logs/b.txt" exercise case-insensitive matching.
    file("/logs/B.TXT", 20);
    file("/logs/2020/old.dat", 5);
    file("/My Data/x.csv", 3);
    // A file beside the logger's folder, which no device path may reach.
    testsupport::writeFile(root + "/../outside.txt", "keep");
    // "escape" points at the root's parent, so "/escape/outside.txt" resolves outside the root;
    // the step "a link that leads out" expects ERR#5 for it.
    QFile::link(root + "/..", root + "/escape");
    // The first entry, with no suffix, is the root folder itself. Folders are stamped too, because
    // their times appear on the <DIR> lines.
    const char* all[] = {"", "/logs", "/logs/2020", "/My Data", "/empty", "/DATA01.TXT", "/logs/a.txt",
                         "/logs/B.TXT", "/logs/2020/old.dat", "/My Data/x.csv"};
    // Stamps are set only after every file is written, since creating entries in a folder changes
    // that folder's modification time.
    for (const char* p : all) {
        timespec ts[2] = {{FixtureTime, 0}, {FixtureTime, 0}};
        utimensat(AT_FDCWD, QFile::encodeName(root + p).constData(), ts, 0);
    }
}

// One scripted exchange: the bytes sent, then either an exact reply or a pattern, then an optional
// check on the host file. The trailing fields default to "", so a step may give only the first
// three.
struct Step {
    const char* what;
    QByteArray send;
    QByteArray reply;           // exact bytes expected, echo included
    // Used where the reply depends on wall time, such as the running clock, whose seconds may have
    // moved on between setting and reading it.
    const char* pattern = "";   // instead of `reply`: a regular expression over the reply
    // An empty hostPath skips the file check; the path is appended to the simulator's root, so
    // "/../outside.txt" names the file beside it.
    const char* hostPath = "";  // afterwards: this file under the root ...
    const char* content = "";   // ... holds this ("-" : must not exist)
};

// In order: the listings come first, while every time stamp is still the fixture's.
const Step Steps[] = {
    {"identity on ENQ, no echo", "\x05", "FXP 106a 08/20/20\r\n"},
    {"clock not set", "CK\r", "CK\r\nTime=00:00:00 Date=00/00/2000\r\n"},
    {"backspace edits the line", "CX\x08K\r", "CX\b \bK\r\nTime=00:00:00 Date=00/00/2000\r\n"},
    {"impossible date", "CK=02/30/2020,10:00:00\r", "CK=02/30/2020,10:00:00\r\nERR#4 Bad date\r\n"},
    {"set the clock", "CK=08/20/2020,14:30:05\r", "CK=08/20/2020,14:30:05\r\nOK\r\n"},
    {"clock runs from the set time", "CK\r", "", "^CK\\r\\nTime=14:30:0[5-9] Date=08/20/2020\\r\\n$"},
    {"folder tree", "TREE \\\r",
     "TREE \\\r\nDirectory TREE for \\\r\n------------------------\r\nempty\r\nlogs\r\n  2020\r\nMy Data\r\n\r\n"},
    {"listing of the root", "DIR /\r",
     "DIR /\r\n Directory of /\r\n"
     "2020-08-20  14:30:05    <DIR>          empty\r\n"
     "2020-08-20  14:30:05    <DIR>          logs\r\n"
     "2020-08-20  14:30:05    <DIR>          My Data\r\n"
     "2020-08-20  14:30:05    1234           DATA01.TXT\r\n"
     "                1 File(s)         1234 bytes\r\n"
     "                3 Dir(s)       1000000 bytes free\r\n"},
    {"listing with a mask in a folder", "DIR /logs/*.txt\r",
     "DIR /logs/*.txt\r\n Directory of /logs\r\n"
     "2020-08-20  14:30:05    10             a.txt\r\n"
     "2020-08-20  14:30:05    20             B.TXT\r\n"
     "                2 File(s)           30 bytes\r\n"
     "                0 Dir(s)       1000000 bytes free\r\n"},
    {"mask at the root, no leading slash", "DIR *.txt\r",
     "DIR *.txt\r\n Directory of /\r\n"
     "2020-08-20  14:30:05    1234           DATA01.TXT\r\n"
     "                1 File(s)         1234 bytes\r\n"
     "                0 Dir(s)       1000000 bytes free\r\n"},
    {"folder name with a blank, any case", "DIR /my data\r",
     "DIR /my data\r\n Directory of /My Data\r\n"
     "2020-08-20  14:30:05    3              x.csv\r\n"
     "                1 File(s)            3 bytes\r\n"
     "                0 Dir(s)       1000000 bytes free\r\n"},
    {"listing of a missing folder", "DIR /nope\r", "DIR /nope\r\nERR#2 File not found\r\n"},
    {"rename a file", "REN \"/logs/a.txt\" \"/logs/c.txt\"\r", "REN \"/logs/a.txt\" \"/logs/c.txt\"\r\nOK\r\n",
     "", "/logs/c.txt", "xxxxxxxxxx"},
    {"rename a missing file", "REN \"/logs/a.txt\" \"/logs/d.txt\"\r",
     "REN \"/logs/a.txt\" \"/logs/d.txt\"\r\nERR#2 File not found\r\n"},
    {"rename onto an existing name", "REN \"/logs/c.txt\" \"/logs/b.txt\"\r",
     "REN \"/logs/c.txt\" \"/logs/b.txt\"\r\nERR#6 File exists\r\n"},
    {"rename to a bad name", "REN \"/logs/c.txt\" \"/logs/a?.txt\"\r",
     "REN \"/logs/c.txt\" \"/logs/a?.txt\"\r\nERR#5 Bad name\r\n"},
    {"move a file into the root", "REN \"/logs/c.txt\" \"/c.txt\"\r", "REN \"/logs/c.txt\" \"/c.txt\"\r\nOK\r\n", "",
     "/c.txt", "xxxxxxxxxx"},
    {"move a folder into itself", "REN \"/logs\" \"/logs/2020/logs\"\r",
     "REN \"/logs\" \"/logs/2020/logs\"\r\nERR#5 Bad name\r\n"},
    {"new file", "STORE \"/new.txt\"\r", "STORE \"/new.txt\"\r\nStoring text in File: /new.txt\r\n"},
    {"text until CAN, not echoed", "hello\x18", "Closed file: /new.txt\r\n", "", "/new.txt", "hello"},
    {"new folder", "MD \"/made\"\r", "MD \"/made\"\r\nOK\r\n"},
    {"new folder that exists", "MD \"/MADE\"\r", "MD \"/MADE\"\r\nERR#6 File exists\r\n"},
    {"new folder in a missing folder", "MD \"/nope/x\"\r", "MD \"/nope/x\"\r\nERR#2 File not found\r\n"},
    {"new folder with a bad name", "MD \"/a:b\"\r", "MD \"/a:b\"\r\nERR#5 Bad name\r\n"},
    {"delete a folder as a file", "DEL \"/made\"\r", "DEL \"/made\"\r\nERR#2 File not found\r\n"},
    {"delete a file", "DEL \"/new.txt\"\r", "DEL \"/new.txt\"\r\nOK\r\n", "", "/new.txt", "-"},
    {"delete a missing file", "DEL \"/new.txt\"\r", "DEL \"/new.txt\"\r\nERR#2 File not found\r\n"},
    {"copy a file into a folder", "COPY \"/c.txt\" \"/made\"\r",
     "COPY \"/c.txt\" \"/made\"\r\nCopying \"/c.txt\" to \"/made/c.txt\"...\r\n", "", "/made/c.txt", "xxxxxxxxxx"},
    {"copy onto an existing file", "COPY \"/c.txt\" \"/made\"\r",
     "COPY \"/c.txt\" \"/made\"\r\nCopying \"/c.txt\" to \"/made/c.txt\"...ERR!\r\n"},
    {"copy a file into its own folder", "COPY \"/c.txt\" \"/\"\r",
     "COPY \"/c.txt\" \"/\"\r\nCopying \"/c.txt\" to \"/c.txt\"...ERR!\r\n", "", "/c.txt", "xxxxxxxxxx"},
    {"copy a missing file", "COPY \"/none.txt\" \"/made\"\r",
     "COPY \"/none.txt\" \"/made\"\r\nCopying \"/none.txt\" to \"/made/none.txt\"...ERR!\r\n"},
    {"copy a folder", "COPY \"/logs\" \"/made/logs\"\r", "COPY \"/logs\" \"/made/logs\"\r\nFiles Copied = 2\r\n", "",
     "/made/logs/2020/old.dat", "xxxxx"},
    {"copy a folder onto an existing one", "COPY \"/logs\" \"/made/logs\"\r",
     "COPY \"/logs\" \"/made/logs\"\r\nERR#6 File exists\r\n"},
    {"copy a folder into itself", "COPY \"/logs\" \"/logs/2020/x\"\r",
     "COPY \"/logs\" \"/logs/2020/x\"\r\nERR#5 Bad name\r\n"},
    {"remove a folder with its files", "RD \"/made\"\r", "RD \"/made\"\r\nOK\r\n", "", "/made/c.txt", "-"},
    {"remove a missing folder", "RD \"/made\"\r", "RD \"/made\"\r\nERR#2 File not found\r\n"},
    {"remove the root", "RD \"/\"\r", "RD \"/\"\r\nERR#5 Bad name\r\n"},
    {"fetch a missing file", "ULY \"/none.txt\"\r", "ULY \"/none.txt\"\r\nERR#2 File not found\r\n"},
    {"store into a missing folder", "DLY \"/nope/x.bin\"\r", "DLY \"/nope/x.bin\"\r\nERR#2 File not found\r\n"},
    {"unknown command", "FORMAT C:\r", "FORMAT C:\r\nERR#1 Unknown command\r\n"},
    {"bad baud rate", "BAUD=12345\r", "BAUD=12345\r\nERR#3 Bad baud rate\r\n"},
    {"ETX CR ends a batch: an empty line", "\x03\r", "\r\n"},
    {"CAN CAN CAN CR in command mode: an empty line", "\x18\x18\x18\r", "\r\n"},
    {"ETX drops a half-typed line", "DEL \"/c.txt\"\x03\r", "DEL \"/c.txt\"\r\n", "", "/c.txt", "xxxxxxxxxx"},
    {"a path that climbs out", "DEL \"/../outside.txt\"\r", "DEL \"/../outside.txt\"\r\nERR#5 Bad name\r\n", "",
     "/../outside.txt", "keep"},
    {"a backslash path that climbs out", "DEL \"\\..\\outside.txt\"\r",
     "DEL \"\\..\\outside.txt\"\r\nERR#5 Bad name\r\n", "", "/../outside.txt", "keep"},
    {"a link that leads out", "DEL \"/escape/outside.txt\"\r",
     "DEL \"/escape/outside.txt\"\r\nERR#5 Bad name\r\n", "", "/../outside.txt", "keep"},
    {"a line beyond 300 bytes", QByteArray(301, 'A') + "\r", QByteArray(301, 'A') + "\r\nERR#9 Line too long\r\n"},
};

// The bool parameter picks the transport: true for the pseudo-terminal, false for TCP.
class CommandsTest : public ::testing::TestWithParam<bool> {};

TEST_P(CommandsTest, EveryCommandGetsTheExactReply)
{
    bool overPty = GetParam();
    Sim sim;
    seedFixture(sim.root());
    QString error;
    // "--clock-invalid" starts with the clock unset, so the second step reads zeroes.
    // "--free-space" fixes the free-bytes figure at 1000000, which ends every DIR listing.
    ASSERT_TRUE(sim.start({"--free-space", "1000000", "--clock-invalid"}, &error)) << error.toStdString();
    // The pty client opens the simulator's link path, the TCP client its port; the assert below
    // stops the run if no client was made.
    auto client = overPty ? Client::pty(sim.linkPath()) : Client::tcp(sim.tcpPort());
    ASSERT_TRUE(client);
    // Steps run in table order on one connection and one file system, so each relies on state the
    // earlier ones left. For example, "move a file into the root" needs the c.txt made by the
    // rename before it.
    for (const Step& s : Steps) {
        SCOPED_TRACE(s.what);
        client->send(s.send);
        // A non-empty pattern takes the place of `reply`, which those steps leave empty.
        if (*s.pattern) {
            // The pattern is anchored at both ends, so it matches only if `got` holds the whole
            // reply and nothing more.
            QByteArray got = client->readAtLeast(10);
            EXPECT_TRUE(QRegularExpression(s.pattern).match(QString::fromLatin1(got)).hasMatch())
                << "expected a reply matching " << s.pattern << ", saw " << got.toStdString();
        } else {
            // Waits for as many bytes as the expected reply holds; comparing as std::string makes
            // gtest print both sides on a mismatch.
            QByteArray got = client->readAtLeast(int(s.reply.size()));
            EXPECT_EQ(got.toStdString(), s.reply.toStdString());
        }
        // The host file is checked only after the reply has been read, so the simulator has
        // already acted on the command.
        if (*s.hostPath) {
            QString path = sim.root() + s.hostPath;
            // "-" means the path must be absent, e.g. /new.txt after "delete a file", and
            // /made/c.txt after RD removed its folder.
            if (QByteArray(s.content) == "-")
                EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString() << " should be gone";
            else
                EXPECT_EQ(testsupport::readFile(path).toStdString(), std::string(s.content)) << path.toStdString();
        }
    }
}

// Each value becomes its own test, named Pty or Tcp, with a fresh simulator and fixture.
INSTANTIATE_TEST_SUITE_P(Transports, CommandsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Pty" : "Tcp"; });

// The listing lines meet the program's fixed-column reading: an entry has "20" at 0, its size (or '<') at
// 24 and its name from 39; the end line is longer than 48 with " bytes free" at 38; nothing else starts "20".
TEST(ListingColumns, EntriesAndTheEndLineSitWhereTheProgramReadsThem)
{
    Sim sim;
    seedFixture(sim.root());
    // Default options: the free-space figure is not fixed here, so only the end line's columns are
    // checked, not its number.
    ASSERT_TRUE(sim.start({}));
    auto client = Client::tcp(sim.tcpPort());
    ASSERT_TRUE(client);
    client->send("DIR /logs\r");
    // The listing ends with the free-space line, so reading up to it collects the whole reply.
    QByteArray got = client->readUntil("bytes free\r\n");
    QList<QByteArray> lines = got.split('\n');
    int entries = 0;
    bool end = false;
    for (QByteArray line : lines) {
        // chop(0) leaves a line without a trailing CR unchanged.
        line.chop(line.endsWith('\r') ? 1 : 0);
        // Entry lines begin with the year of their time stamp, while the header and count lines
        // begin with a blank.
        if (line.startsWith("20")) {
            ++entries;
            // At least 40 characters makes index 39 valid; ASSERT ends the test on a short line
            // instead of indexing past its end.
            ASSERT_GE(line.size(), 40) << line.toStdString();
            // In "2020-08-20  14:30:05    10 ..." the date fills 0-9, the time 12-19, and the size
            // starts at 24 with '1'; a folder has '<' of "<DIR>" there.
            EXPECT_TRUE(line[24] == '<' || (line[24] >= '0' && line[24] <= '9')) << line.toStdString();
            EXPECT_EQ(line[38], ' ') << line.toStdString();
            EXPECT_NE(line[39], ' ') << "name at column 39: " << line.toStdString();
        } else if (line.mid(38, 11) == " bytes free") {
            EXPECT_GT(line.size(), 48);
            end = true;
        }
    }
    // /logs holds a.txt, B.TXT and the folder 2020: three entries.
    EXPECT_EQ(entries, 3) << got.toStdString();
    EXPECT_TRUE(end) << got.toStdString();
}

// The transcript: one entry per line of either side, with a timestamp, bytes escaped, in order.
TEST(Transcript, RecordsBothDirectionsLineByLine)
{
    Sim sim;
    ASSERT_TRUE(sim.start({"--free-space", "7"}));
    auto client = Client::tcp(sim.tcpPort());
    ASSERT_TRUE(client);
    // The ENQ reply "FXP 106a 08/20/20\r\n" is 19 bytes; waiting for it ensures the exchange is
    // recorded before the next send.
    client->send("\x05");
    client->readAtLeast(19);
    client->send("MD \"/q\"\r");
    // The echo "MD \"/q\"\r\n" is 9 bytes plus 4 for "OK\r\n".
    client->readAtLeast(13);
    // Stopped before reading, so the transcript file is read only after the simulator has stopped.
    sim.stop();
    QStringList lines;
    for (const QString& l : QString::fromLatin1(testsupport::readFile(sim.transcriptPath())).split('\n')) {
        // Only entries of the form "t=<seconds>.<three digits> text" are kept, with the time
        // stripped; entries containing "##" are left out.
        auto m = QRegularExpression("^t=\\d+\\.\\d{3} (.*)$").match(l);
        if (m.hasMatch() && !m.captured(1).contains("##"))
            lines << m.captured(1);
    }
    // The echo and the OK are separate L>P entries because each line is its own entry; quotes and
    // control bytes are escaped inside the quoted text.
    QStringList expected = {
        "tcp P>L \"\\x05\"",
        "tcp L>P \"FXP 106a 08/20/20\\r\\n\"",
        "tcp P>L \"MD \\\"/q\\\"\\r\"",
        "tcp L>P \"MD \\\"/q\\\"\\r\\n\"",
        "tcp L>P \"OK\\r\\n\"",
    };
    // Joining both lists makes a mismatch print the whole transcript, not just its first differing
    // entry.
    EXPECT_EQ(lines.join('\n').toStdString(), expected.join('\n').toStdString());
}

}  // namespace
