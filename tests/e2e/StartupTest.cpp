// The real program: start in a seeded data folder, close by SIGTERM, start again; damaged settings files.
#include "../setup/Unprivileged.h"
#include "../support/TestSupport.h"
#include "RunningProgram.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::DataFolder;

// A loopback server whose port the seeded settings file names as the current entry: the program's
// connection to it shows that its main window is up and has applied the entry.
class LoopbackPeer {
public:
    LoopbackPeer() { m_server.listen(QHostAddress::LocalHost, 0); }
    int port() const { return m_server.serverPort(); }
    bool programConnected(int timeoutMs = 20000) { return m_server.waitForNewConnection(timeoutMs); }

private:
    QTcpServer m_server;
};

QByteArray loopbackConnections(int port, const QByteArray& current = "1,0")
{
    const QByteArray p = QByteArray::number(port);
    return "[Connections]\r\nCurrent=" + current
        + "\r\n"
          "Connection1Settings="
        + p
        + ",0,0,8,0,1,1,0,0,0\r\n"
          "Connection1Name=Test loopback (127.0.0.1:"
        + p
        + ")\r\n"
          "Connection1IP=127.0.0.1\r\n";
}

TEST(ProgramStart, CreatesItsFoldersSavesAtSigtermAndRestoresAtTheNextStart)
{
    DataFolder folder;
    LoopbackPeer peer;
    folder.seedIni(
        "[General]\r\nPosition=100,80,400,600,0,0,-1,-1,0,0,-1,-1\r\n" + loopbackConnections(peer.port()));

    {
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(peer.programConnected()) << "the program should link to its current loopback entry";
        for (const char* sub : { "Logs", "Temp", "Transfer" })
            EXPECT_TRUE(QFileInfo(folder.dataDirectory() + "/" + sub).isDir()) << sub << " should exist";
        ASSERT_TRUE(program.terminate()) << program.output();
    }
    const QByteArray first = testsupport::readFile(folder.iniPath());
    EXPECT_TRUE(first.contains("Position=100,80,400,600,")) << first.constData();
    EXPECT_TRUE(first.contains("Current=1,0")) << first.constData();
    EXPECT_TRUE(first.contains("Connection1IP=127.0.0.1")) << first.constData();
    EXPECT_TRUE(first.contains("Connection1Settings=" + QByteArray::number(peer.port()) + ",0,"))
        << first.constData();

    {
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(peer.programConnected()) << "the second start should link to the same entry";
        ASSERT_TRUE(program.terminate()) << program.output();
    }
    const QByteArray second = testsupport::readFile(folder.iniPath());
    EXPECT_TRUE(second.contains("Position=100,80,400,600,")) << second.constData();
    EXPECT_TRUE(second.contains("Connection1IP=127.0.0.1")) << second.constData();
}

struct DamagedIniCase {
    const char* name;
    QByteArray before; // written ahead of the loopback connection
    QByteArray after; // written behind it
    const char* keptAfterExit;
    QByteArray current = "1,0"; // the Current value of the connections
};

const char JunkBytes[] = "\xff\xfe\x00\x00[\x80\x81]\r\n=\r\n";

class DamagedIniTest : public ::testing::TestWithParam<DamagedIniCase> { };

TEST_P(DamagedIniTest, StartsWithTheKeptValuesAndExitsNormally)
{
    const DamagedIniCase& c = GetParam();
    DataFolder folder;
    LoopbackPeer peer;
    folder.seedIni(c.before + loopbackConnections(peer.port(), c.current) + c.after);

    RunningProgram program(folder);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(peer.programConnected()) << c.name << ": the program should come up on the loopback entry";
    ASSERT_TRUE(program.terminate()) << c.name << ": " << program.output();
    const QByteArray ini = testsupport::readFile(folder.iniPath());
    EXPECT_TRUE(ini.contains(c.keptAfterExit)) << c.name << ": expected " << c.keptAfterExit << " in\n"
                                               << ini.constData();
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedIniTest,
    ::testing::Values(DamagedIniCase { "garbled position", "[General]\r\nPosition=abc,\x01\x02,zz\r\n", "",
                          "Connection1IP=127.0.0.1" },
        // Left and top are read, the width keeps its default -1: the window keeps its layout size.
        DamagedIniCase {
            "short position list", "[General]\r\nPosition=60,50\r\n", "", ",620,900,0,0,-1,-1," },
        DamagedIniCase { "current index out of range", "", "", "Current=1,0", "1,-7" },
        DamagedIniCase { "current index past the end", "", "", "Current=1,0", "1,12" },
        DamagedIniCase { "truncated in a key", "", "[FerroxPlus]\r\nGener", "Connection1IP=127.0.0.1" },
        DamagedIniCase { "binary junk after the table", "", QByteArray(JunkBytes, sizeof JunkBytes - 1),
            "Connection1IP=127.0.0.1" },
        DamagedIniCase { "device tab was shown", "", "[FerroxPlus]\r\nGeneral=1,-1,0\r\n", "General=0," }));

// The program has installed its handler for `signal`: from now on that signal asks it to end.
bool catches(pid_t pid, int signal, int limitMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        const QByteArray status = testsupport::readFile(QStringLiteral("/proc/%1/status").arg(pid));
        const qsizetype at = status.indexOf("\nSigCgt:");
        if (at >= 0) {
            const QByteArray mask = status.mid(at + 9, status.indexOf('\n', at + 1) - at - 9).trimmed();
            if (mask.toULongLong(nullptr, 16) & (1ULL << (signal - 1)))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A settings file that opens for reading only, for root as well (a read-only mount of its own); the
// file is as it was afterwards.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        if (::geteuid() != 0) {
            m_ready = ::chmod(m_path.constData(), 0444) == 0;
            return;
        }
        m_mounted = ::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) == 0;
        m_ready = m_mounted
            && ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFile()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool ready() const { return m_ready; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    bool m_ready = false;
};

// Told to end while the start's settings box waits for an answer, the program ends at once: nobody may
// be there to answer it. The box's words go to stderr.
TEST(ProgramStart, ASignalWhileTheSettingsBoxWaitsEndsTheProgramAtOnceSayingTheBoxsWords)
{
    DataFolder folder;
    folder.seedLoopbackIni();
    const QByteArray seeded = testsupport::readFile(folder.iniPath());
    const ReadOnlyFile readOnly(folder.iniPath());
    if (!readOnly.ready())
        GTEST_SKIP() << "the settings file cannot be made read-only here";
    RunningProgram program(folder);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(catches(program.pid(), SIGTERM)) << program.output();
    EXPECT_TRUE(program.terminate()) << program.output();
    const QByteArray said
        = "CORVANITE CRITICAL ERROR: ERROR: Corvanite could not open the following settings "
          "file with full access (read/modify/write): \""
        + QFile::encodeName(folder.iniPath()) + "\" You MUST have full access to this file";
    EXPECT_TRUE(program.printed(said, 0)) << program.output();
    EXPECT_EQ(testsupport::readFile(folder.iniPath()), seeded);
}

// A settings file that is a pipe is never opened for reading: the start goes on at once, says what it
// did, ends at SIGTERM and leaves the pipe as it was.
struct PipeCase {
    const char* name;
    const char* file; // in the data folder
    const char* said;
    bool linksToPeer; // the seeded settings file is read
};

void PrintTo(const PipeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsPipeTest : public ::testing::TestWithParam<PipeCase> { };

TEST_P(SettingsPipeTest, TheStartGoesOnAndSaysSo)
{
    const PipeCase& c = GetParam();
    DataFolder folder;
    LoopbackPeer peer;
    folder.seedIni(loopbackConnections(peer.port()));
    const QString pipe = folder.dataDirectory() + "/" + c.file;
    QFile::remove(pipe);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);

    ProgramHand hand;
    RunningProgram program(folder, { hand.variable() });
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(hand.connected()) << c.name << ": the window should come up\n" << program.output();
    const QByteArray said = QByteArray("\"") + QFile::encodeName(pipe) + "\" " + c.said;
    EXPECT_TRUE(hand.waitFor("windows", [&](const QByteArray& reply) { return reply.contains(said); }))
        << c.name << ": " << hand.last();
    if (c.linksToPeer) {
        EXPECT_TRUE(peer.programConnected()) << c.name;
    }
    EXPECT_TRUE(program.terminate()) << c.name << ": " << program.output();
    struct stat st { };
    EXPECT_TRUE(::lstat(QFile::encodeName(pipe).constData(), &st) == 0 && S_ISFIFO(st.st_mode))
        << c.name << ": the pipe stays";
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsPipeTest,
    ::testing::Values(
        PipeCase { "settings file", "Corvanite.ini", "is not read: it is a pipe (FIFO).", false },
        PipeCase { "COM port list", "ComPorts.ini", "could not be read: it is a pipe (FIFO).", true }),
    testsupport::CaseName {});

// The test hand's socket is taken only in a folder of the user's own that no one else can write into,
// and only from a process of the same user; anything else is named on stderr and the program starts
// without it, at once, also when nothing listens.
enum class Hand { Relative, OpenFolder, OthersFolder, NothingListens, OtherUser };

struct HandCase {
    const char* name;
    Hand hand;
    const char* why;
};

void PrintTo(const HandCase& c, std::ostream* os)
{
    *os << c.name;
}

class TestControlRefusalTest : public ::testing::TestWithParam<HandCase> {
protected:
    void TearDown() override
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }
    // A socket listening at `path`; its connections belong to the user nobody when `otherUser`.
    bool listenAt(const QString& path, bool otherUser)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::copy(name.begin(), name.end(), address.sun_path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        // A connection carries the credentials its listener had at listen().
        if (otherUser) {
            const Unprivileged nobody;
            return ::listen(m_listener, 1) == 0;
        }
        return ::listen(m_listener, 1) == 0;
    }

    int m_listener = -1;
};

TEST_P(TestControlRefusalTest, TheProgramSaysWhyAndStartsWithoutIt)
{
    const HandCase& c = GetParam();
    if ((c.hand == Hand::OthersFolder || c.hand == Hand::OtherUser) && ::geteuid() != 0)
        GTEST_SKIP() << "another user's files and processes need root";
    QTemporaryDir dir;
    QString path = dir.filePath("hand");
    switch (c.hand) {
    case Hand::Relative:
        path = "hand";
        break;
    case Hand::OpenFolder:
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0733), 0);
        ASSERT_TRUE(listenAt(path, false));
        break;
    case Hand::OthersFolder:
        ASSERT_TRUE(listenAt(path, false));
        Unprivileged::giveAway(dir.path());
        break;
    case Hand::NothingListens:
        break;
    case Hand::OtherUser:
        ASSERT_TRUE(listenAt(path, true));
        break;
    }
    DataFolder folder;
    LoopbackPeer peer;
    folder.seedIni(loopbackConnections(peer.port()));
    RunningProgram program(folder, { { "CORVANITE_TEST_CONTROL", path } });
    ASSERT_TRUE(program.started());
    const QString said
        = QString("The test control \"%1\" is not used: ").arg(path) + QString(c.why).arg(dir.path());
    EXPECT_TRUE(program.printed(said.toLocal8Bit(), 20000)) << c.name << ": " << program.output();
    EXPECT_TRUE(peer.programConnected()) << c.name << ": the program should come up without the hand";
    if (c.hand == Hand::OtherUser) {
        // It connected, asked who listens, and hung up.
        const int line = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(line, 0);
        pollfd p { line, POLLIN, 0 };
        char byte = 0;
        EXPECT_TRUE(::poll(&p, 1, 10000) == 1 && ::read(line, &byte, 1) == 0) << c.name;
        ::close(line);
    } else if (m_listener >= 0) {
        pollfd p { m_listener, POLLIN, 0 };
        EXPECT_EQ(::poll(&p, 1, 0), 0) << c.name << ": the program connected";
    }
    EXPECT_TRUE(program.terminate()) << c.name << ": " << program.output();
}

INSTANTIATE_TEST_SUITE_P(Sockets, TestControlRefusalTest,
    ::testing::Values(HandCase { "a relative path", Hand::Relative, "the path is not absolute." },
        HandCase { "a folder others can write into", Hand::OpenFolder,
            "its folder \"%1\" can be written by other users." },
        HandCase {
            "another user's folder", Hand::OthersFolder, "its folder \"%1\" belongs to another user." },
        HandCase { "nothing listens", Hand::NothingListens, "nothing answers on it (" },
        HandCase { "a listener of another user", Hand::OtherUser,
            "the process at its other end runs as another user." }),
    testsupport::CaseName {});

} // namespace
