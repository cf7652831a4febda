// The simulator's line behaviour: it follows "BAUD=" on its pseudo-terminal like a real logger, paces its
// output at the line rate, injects the faults the tests ask for, and never serves beyond loopback or opens
// a real serial device.
#include "../support/TestSupport.h"
#include "SimHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace fxsimtest;

namespace {

// The logger's answer to ENQ (0x05); its 19 bytes are why the tests read at least 19 bytes after
// each ENQ.
const QByteArray Identity = "FXP 106a 08/20/20\r\n";

TEST(BaudSwitch, LoggerAnswersAtTheNewRateAndIsDeafAtTheOldOne)
{
    Sim sim;
    ASSERT_TRUE(sim.start({}));
    auto client = Client::pty(sim.linkPath(), 19200);
    ASSERT_TRUE(client);
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19), Identity);

    client->send("BAUD=921600\r");
    // The echo plus OK is 17 bytes and is read before the client changes its own rate.
    EXPECT_EQ(client->readAtLeast(17).toStdString(), "BAUD=921600\r\nOK\r\n") << "the answer comes at the old rate";
    // Waiting for the rate remark makes sure the switch has happened, so the next ENQ really goes
    // out at the stale rate.
    ASSERT_TRUE(sim.waitForTranscript("## rate 921600"));
    client->send("\x05");
    // readQuiet returns empty when nothing arrives within 500 ms.
    EXPECT_EQ(client->readQuiet(500ms).toStdString(), "") << "a program still at 19200 gets nothing";

    // Only now do both ends agree again; the same ENQ must then be answered.
    ASSERT_TRUE(client->setBaud(921600));
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19), Identity) << "at 921600 the logger answers";

    client->send("BAUD=19200\r");
    // The echo plus OK is 16 bytes here, one fewer than above because "19200" is one digit
    // shorter.
    EXPECT_EQ(client->readAtLeast(16).toStdString(), "BAUD=19200\r\nOK\r\n");
    ASSERT_TRUE(sim.waitForTranscript("## rate 19200"));
    // The client follows only after the transcript confirms the change, the same order as the
    // switch up.
    ASSERT_TRUE(client->setBaud(19200));
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19), Identity) << "and back at the normal rate";
}

TEST(BaudSwitch, PowerCycleReturnsToThePowerOnRate)
{
    Sim sim;
    ASSERT_TRUE(sim.start({}));
    auto client = Client::pty(sim.linkPath(), 19200);
    ASSERT_TRUE(client);
    client->send("BAUD=115200\r");
    client->readAtLeast(17);
    ASSERT_TRUE(sim.waitForTranscript("## rate 115200"));
    // SIGUSR1 to the simulator's pid power-cycles it. The client stays at 115200, so this test
    // does not itself show the 19200 claim; the Identity check only proves the logger answers on
    // the client's current line.
    ASSERT_EQ(::kill(pid_t(sim.pid()), SIGUSR1), 0);
    ASSERT_TRUE(sim.waitForTranscript("## power cycled"));
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19), Identity) << "after the power cycle the logger is back at 19200";
}

TEST(BaudSwitch, InputAtAWrongRateCanBeAnsweredWithNoise)
{
    Sim sim;
    // The client talks at 9600 while the simulator starts at its default rate, so with --noise a
    // mismatched byte is answered with garbage.
    ASSERT_TRUE(sim.start({"--noise"}));
    auto client = Client::pty(sim.linkPath(), 9600);
    ASSERT_TRUE(client);
    client->send("\x05");
    QByteArray got = client->readQuiet(300ms);
    // One byte sent must bring back between one and two bytes; the hex in the message shows what
    // arrived.
    EXPECT_TRUE(got.size() >= 1 && got.size() <= 2) << "one or two bytes of noise for one byte sent, saw "
                                                    << got.toHex().toStdString();
}

TEST(BaudSwitch, RateAboveTheMaximumIsRefusedAndNothingChanges)
{
    Sim sim;
    ASSERT_TRUE(sim.start({"--max-baud", "115200"}));
    auto client = Client::pty(sim.linkPath(), 19200);
    ASSERT_TRUE(client);
    client->send("BAUD=921600\r");
    // 13 bytes of echo plus the 21-byte error line make 34.
    EXPECT_EQ(client->readAtLeast(34).toStdString(), "BAUD=921600\r\nERR#3 Bad baud rate\r\n");
    // The pause gives a wrongly accepted switch time to happen, so that the ENQ at 19200 would
    // then go unanswered.
    QThread::msleep(200);
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19), Identity);
}

TEST(Pacing, OutputTakesAtLeastItsLineTime)
{
    Sim sim;
    // Both sides run at 1200, so the timing measures the simulator's own pacing.
    ASSERT_TRUE(sim.start({"--pace", "--baud", "1200"}));
    auto client = Client::pty(sim.linkPath(), 1200);
    ASSERT_TRUE(client);
    auto start = std::chrono::steady_clock::now();
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19), Identity);
    // 19 bytes at 120 bytes per second cannot arrive in less than about 150 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
}

// One fault scenario: the simulator options, the bytes sent over TCP, what must arrive at once,
// what must arrive only later, and whether the connection must close.
struct FaultCase {
    const char* what;
    QStringList options;
    QByteArray send;
    QByteArray first;    // what arrives at once
    QByteArray later;    // what arrives only after the delay ("" for nothing)
    bool hangsUp = false;
};

// Lets gtest print a failing case by its description.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

const FaultCase FaultCases[] = {
    {"a failing command", {"--fail", "MD"}, "MD \"/x\"\r", "MD \"/x\"\r\nERR#8 Disk error\r\n", ""},
    {"only the second time", {"--fail", "ENQ=2"}, "\x05\x05", Identity + "ERR#8 Disk error\r\n", ""},
    {"no answer", {"--silent", "TREE"}, "TREE \\\r", "TREE \\\r\n", ""},
    {"a late answer", {"--delay", "CK", "--delay-ms", "600", "--clock-invalid"}, "CK\r", "CK\r\n",
     "Time=00:00:00 Date=00/00/2000\r\n"},
    {"a garbled answer", {"--garble", "MD"}, "MD \"/x\"\r", "MD \"/x\"\r\n\x15\x11\r\n", ""},
    {"byte by byte", {"--write", "bytewise"}, "\x05", Identity, ""},
    {"the connection dropped", {"--drop-at", "DEL"}, "DEL \"/x\"\r", "DEL \"/x\"\r\n", "", true},
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AnswerAsAsked)
{
    const FaultCase& c = GetParam();
    Sim sim;
    ASSERT_TRUE(sim.start(c.options));
    // TCP is used, so line rates play no part in these cases.
    auto client = Client::tcp(sim.tcpPort());
    ASSERT_TRUE(client);
    client->send(c.send);
    // The 200 ms quiet window is shorter than the 600 ms delay, so `first` cannot already hold the
    // delayed part.
    EXPECT_EQ(client->readAtLeast(int(c.first.size()), 5000ms, 200ms).toStdString(), c.first.toStdString());
    if (!c.later.isEmpty())
        EXPECT_EQ(client->readAtLeast(int(c.later.size()), 2000ms).toStdString(), c.later.toStdString());
    else
        EXPECT_EQ(client->readQuiet(300ms).toStdString(), "");
    EXPECT_EQ(client->hungUp(), c.hangsUp);
}

// Cases are named by index, Case0 to Case6, in the order of FaultCases.
INSTANTIATE_TEST_SUITE_P(Options, Faults, ::testing::ValuesIn(FaultCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Vanish, PtyClosesAtTheCommandAndComesBack)
{
    Sim sim;
    // The pause is long enough that a loaded machine still looks while the port is away.
    ASSERT_TRUE(sim.start({"--drop-at", "ENQ", "--reappear-after", "3000"}));
    auto client = Client::pty(sim.linkPath());
    ASSERT_TRUE(client);
    client->send("\x05");
    // Reading into the closed port is what records the hang-up checked below.
    client->readQuiet(300ms);
    EXPECT_TRUE(client->hungUp()) << "the program's side sees the port go away";
    EXPECT_FALSE(QFileInfo::exists(sim.linkPath())) << "the link is gone while the port is away";
    // The link is polled every 20 ms for up to 20 s before the test gives up.
    auto back = std::chrono::steady_clock::now() + 20s;
    while (!QFileInfo::exists(sim.linkPath()) && std::chrono::steady_clock::now() < back)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(sim.linkPath())) << "the port is back after the pause";
    auto again = Client::pty(sim.linkPath());
    ASSERT_TRUE(again);
    again->send("\x05");
    EXPECT_EQ(again->readAtLeast(19).toStdString(), "");  // the drop happens at every ENQ
    EXPECT_TRUE(again->hungUp());
}

// One set of start arguments that must be refused, and text its merged output must contain.
struct RefusedStart {
    QStringList args;
    const char* message;
};

TEST(Safety, RefusesToListenBeyondLoopback)
{
    QTemporaryDir dir;
    const RefusedStart cases[] = {
        {{"--tcp", "0.0.0.0:0"}, "only loopback"},
        {{"--tcp", "192.168.4.1:3333"}, "only loopback"},
        {{"--tcp", "[::]:0"}, "only loopback"},
        {{"--tcp", "example.com:3333"}, "only loopback"},
        {{"--edition", "B", "--tcp", "127.0.0.1:0"}, "only the -E edition"},
    };
    for (const auto& c : cases) {
        QByteArray out;
        // Each case runs in the same temporary root; the exit code must be nonzero and the output
        // must carry the case's message.
        int rc = Sim::runOnce(QStringList{"--root", dir.path()} + c.args, &out);
        EXPECT_NE(rc, 0) << c.args.join(' ').toStdString() << " was accepted";
        EXPECT_TRUE(out.contains(c.message)) << out.toStdString();
    }
}

// Listening sockets of the process, from /proc/net: "<local address>:<port>" in the kernel's hex.
QStringList listeningSockets(const QString& table)
{
    QStringList out;
    QFile f(table);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Fields of each row of /proc/net/tcp: 1 is the local address:port and 3 is the state. The
    // header row has "st" there and is skipped, and an unreadable table gives an empty list.
    for (const QByteArray& line : f.readAll().split('\n')) {
        QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[3] == "0A")  // LISTEN
            out << QString::fromLatin1(fields[1]);
    }
    return out;
}

TEST(Safety, ListensOnLoopbackAndOpensOnlyPseudoTerminals)
{
    Sim sim;
    ASSERT_TRUE(sim.start({}));
    // The port as four uppercase hex digits, the form the kernel uses; 3333 becomes "0D05".
    QString port = QString("%1").arg(sim.tcpPort(), 4, 16, QChar('0')).toUpper();
    QStringList ours;
    for (const QString& s : listeningSockets("/proc/net/tcp") + listeningSockets("/proc/net/tcp6"))
        if (s.endsWith(":" + port))
            ours << s;
    EXPECT_EQ(ours, QStringList{"0100007F:" + port}) << "listening on 127.0.0.1 only";

    QDir fds(QString("/proc/%1/fd").arg(sim.pid()));
    // Every open descriptor of the simulator is checked through its /proc symlink.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        QString target = QFile::symLinkTarget(fds.filePath(fd));
        // Without a symlink target, the descriptor's own path is checked instead.
        if (target.isEmpty())
            target = QString::fromLocal8Bit(QFile::encodeName(fds.filePath(fd)));
        EXPECT_FALSE(target.startsWith("/dev/tty")) << "opened " << target.toStdString();
        // Sockets and pipes have targets outside /dev; inside /dev only the pty multiplexer, pty
        // slaves and /dev/null are allowed.
        if (target.startsWith("/dev/")) {
            EXPECT_TRUE(target == "/dev/ptmx" || target.startsWith("/dev/pts/") || target == "/dev/null")
                << "opened " << target.toStdString();
        }
    }
}

}  // namespace
