// The raw text and binary uploads and the capture through the real window, to a loopback TCP peer and
// over a pseudo-terminal: bytes compared with what the peer got or sent, the terminal's texts, the
// captions and items while they run.
#include "../support/TestSupport.h"
#include "../transfer/LrzszPeer.h"
#include "TransferWindowSupport.h"
#include "main/Main.h"
#include "platform/PortMap.h"
#include "platform/TcpClient.h"
#include "setup/Setup.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::DataFolder;

using namespace transferwindow;

// A loopback server with a small receive buffer that reads only when the test says so: what the
// program sends waits in the program or in the system until the test reads it.
class SlowReader {
public:
    SlowReader()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(m_listen, 1) == 0
            && ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SlowReader()
    {
        close();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    // Takes the connection the program made.
    bool accept()
    {
        m_fd = ::accept(m_listen, nullptr, nullptr);
        return m_fd >= 0 && ::fcntl(m_fd, F_SETFL, O_NONBLOCK) == 0;
    }
    // Reads at most `max` bytes of what has arrived, without waiting.
    void readSome(qsizetype max)
    {
        char buf[16384];
        while (max > 0) {
            const ssize_t n = ::read(m_fd, buf, size_t(std::min<qsizetype>(max, sizeof buf)));
            if (n <= 0)
                return;
            got.append(buf, qsizetype(n));
            max -= n;
        }
    }
    // Reads, with the program's event loop not running, until `total` bytes arrived in all or `ms` passed.
    bool readUntil(qsizetype total, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (got.size() < total && t.elapsed() < ms) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) > 0)
                readSome(total - got.size());
        }
        return got.size() >= total;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    QByteArray got;

private:
    int m_listen = -1;
    int m_fd = -1;
    quint16 m_port = 0;
};

class RawWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_window.reset();
        MainF = nullptr;
        m_stopReader = true;
        if (m_reader.joinable())
            m_reader.join();
    }

    void open(Link link)
    {
        m_link = link;
        qputenv("CORVANITE_EXTRA_PORTS", link == Link::Pty ? m_pty.slavePath().toLocal8Bit() : QByteArray());
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(LoopbackIni);
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([this](const QString& text) { m_errors << text; });
        ConnectStruct e;
        e.PortPresent = true;
        e.DataBits = 8;
        e.DisplayName = "Raw test line";
        if (link == Link::Pty) {
            e.Port = PortMap::shared().comNumberFor(m_pty.slavePath());
            e.BaudRate = 115200;
            // The far side reads on its own, as a device does, while the window's thread may wait in a write.
            m_reader = std::thread([this] {
                char buf[65536];
                // A far end that holds the line first (flow control, a busy logger) takes nothing yet.
                for (int held = 0; held < m_holdMs && !m_stopReader; held += 10)
                    ::usleep(10000);
                while (!m_stopReader) {
                    const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
                    if (n > 0) {
                        std::lock_guard lock(m_gotLock);
                        m_got.append(buf, qsizetype(n));
                    } else {
                        ::usleep(1000);
                    }
                }
            });
        } else if (m_slow) {
            e.IPAddress = "127.0.0.1";
            e.Port = m_slow->port();
        } else {
            ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
            QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
                m_peer = m_server.nextPendingConnection();
                QObject::connect(m_peer, &QTcpSocket::readyRead, [this] {
                    if (m_peerReads) {
                        std::lock_guard lock(m_gotLock);
                        m_got += m_peer->readAll();
                    }
                });
            });
            e.IPAddress = "127.0.0.1";
            e.Port = m_server.serverPort();
        }
        useOnlyEntry(e);
        m_window->UpdateComPortSelection();
        if (link == Link::Tcp && m_slow) {
            ASSERT_TRUE(waitFor([this] { return m_window->TCPConnected; }, 10000));
            ASSERT_TRUE(m_slow->accept());
        } else if (link == Link::Tcp)
            ASSERT_TRUE(waitFor([this] { return m_peer && m_window->TCPConnected; }, 10000));
        else
            ASSERT_TRUE(m_window->SerialPortOpened);
        TMainF::TransferChooser chooser;
        chooser.rawFiles = [this](const QString&, const QString&, const QString&) {
            ++m_chooserCalls;
            return m_answer;
        };
        chooser.captureFile = [this](const QString&, const QString&) {
            if (m_noMoreFiles) {
                // No file can be opened until the click has been handled.
                rlimit none { 0, m_filesLimit.rlim_max };
                ::setrlimit(RLIMIT_NOFILE, &none);
            }
            return m_answer.value(0);
        };
        m_window->setTransferChooser(chooser);
    }

    // What the peer has received so far.
    QByteArray received()
    {
        std::lock_guard lock(m_gotLock);
        return m_got;
    }
    bool receiveAll(qsizetype size)
    {
        return waitFor(
            [this, size] { return received().size() >= size && !m_window->TextUploadActive; }, 120000);
    }

    DataFolder m_folder;
    testsupport::PtyPair m_pty;
    QTcpServer m_server;
    QTcpSocket* m_peer = nullptr;
    bool m_peerReads = true;
    std::mutex m_gotLock;
    QByteArray m_got;
    std::thread m_reader;
    std::atomic<bool> m_stopReader { false };
    int m_holdMs = 0; // the pty's far end reads nothing for this long after the line opens
    std::unique_ptr<TMainF> m_window;
    QStringList m_answer;
    int m_chooserCalls = 0;
    bool m_noMoreFiles = false;
    rlimit m_filesLimit {};
    std::unique_ptr<SlowReader> m_slow; // set before open(): the TCP peer is a slow reader
    QStringList m_errors;
    QTemporaryDir m_dir;
    Link m_link = Link::Tcp;
};

struct BinaryCase {
    const char* name;
    Link link;
    std::vector<int> sizes;
};

class RawBinaryUpload : public RawWindow, public ::testing::WithParamInterface<BinaryCase> { };

TEST_P(RawBinaryUpload, ArrivesByteForByte)
{
    const BinaryCase& c = GetParam();
    open(c.link);
    QByteArray all;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        const QByteArray data = lrzsz::randomBytes(c.sizes[i], uint32_t(c.sizes[i] + i));
        m_answer << m_dir.filePath(QString("b%1.bin").arg(i));
        testsupport::writeFile(m_answer.last(), data);
        all += data;
    }
    m_window->UploadBinaryFile->trigger();
    EXPECT_TRUE(m_window->TextUploadActive);
    EXPECT_FALSE(m_window->UploadYModem->isEnabled());
    EXPECT_FALSE(m_window->DownloadTextFile->isEnabled());
    ASSERT_TRUE(receiveAll(all.size())) << c.name << ": " << received().size() << " of " << all.size();
    EXPECT_EQ(received(), all) << c.name;
    // The echo reaches the terminal with its next frame.
    EXPECT_TRUE(
        waitFor([this] { return m_window->TerminalAdv->toPlainText().endsWith("100%\nDone!\n"); }, 5000))
        << c.name;
    EXPECT_EQ(m_window->UploadBinaryFile->text(), "Upload Binary File");
    EXPECT_TRUE(m_window->UploadYModem->isEnabled());
    EXPECT_TRUE(m_window->DownloadTextFile->isEnabled());
}

const BinaryCase binaryCases[] = {
    { "tcp, several files with every byte value", Link::Tcp, { 0, 1023, 1024, 150000 } },
    { "tcp, 5 MB against the send queue", Link::Tcp, { 5 * 1024 * 1024 } },
    { "pty, with the line drained every 7000 bytes", Link::Pty, { 300000 } },
};
INSTANTIATE_TEST_SUITE_P(Raw, RawBinaryUpload, ::testing::ValuesIn(binaryCases));

TEST_F(RawWindow, TextUploadSendsCleanedLinesAndEchoesThem)
{
    open(Link::Pty);
    m_answer = { m_dir.filePath("t.txt") };
    testsupport::writeFile(m_answer[0], "first\tline\r\nnon-ASCII \xc3\xa9 gone\nlast");
    m_window->UploadTextFile->trigger();
    const QByteArray expected = "first\tline\r\nnon-ASCII  gone\r\nlast\r\n";
    ASSERT_TRUE(receiveAll(expected.size()));
    EXPECT_EQ(received(), expected);
    EXPECT_TRUE(
        waitFor([this] { return m_window->TerminalAdv->toPlainText().contains("non-ASCII  gone"); }, 5000));
    EXPECT_EQ(m_window->UploadTextFile->text(), "Upload Text File");
}

// A far end that holds the line longer than a write may wait, with more text queued than the line
// buffers: the upload waits for the port as it waits for a full socket, and every line arrives whole,
// in order, once.
TEST_F(RawWindow, ATextUploadWaitsForAHeldLineAndSendsEveryLineWhole)
{
    m_holdMs = 3000;
    open(Link::Pty);
    QByteArray file;
    QList<QByteArray> lines;
    for (int i = 0; i < 600; ++i) {
        const QByteArray line = "line " + QByteArray::number(i).rightJustified(4, '0') + ' '
            + QByteArray(50, char('a' + i % 26));
        file += line + '\n';
        lines << line + "\r\n";
    }
    m_answer = { m_dir.filePath("slow.txt") };
    testsupport::writeFile(m_answer[0], file);
    m_window->UploadTextFile->trigger();
    ASSERT_TRUE(waitFor([this] { return !m_window->TextUploadActive; }, 120000));
    // The echo reaches the terminal with its next frame.
    waitFor(
        [&] {
            return m_window->TerminalAdv->toPlainText().contains(QString::fromLatin1(lines.last().trimmed()));
        },
        5000);
    const QString echo = m_window->TerminalAdv->toPlainText();
    EXPECT_FALSE(echo.contains("error")) << echo.right(200).toStdString();
    // Each line is echoed once it went out whole.
    const int sent = int(echo.count("line "));
    QByteArray expected;
    for (int i = 0; i < sent && i < lines.size(); ++i)
        expected += lines[i];
    ASSERT_TRUE(waitFor([&] { return received().size() >= expected.size(); }, 30000))
        << received().size() << " of " << expected.size();
    EXPECT_EQ(received(), expected) << received().right(120).toStdString();
    EXPECT_EQ(sent, lines.size());
}

TEST_F(RawWindow, SecondClickStopsTheUploadAndTheBlinkRestoresTheLinkText)
{
    open(Link::Tcp);
    m_answer = { m_dir.filePath("a.bin"), m_dir.filePath("b.bin") };
    testsupport::writeFile(m_answer[0], QByteArray(20 * 1024 * 1024, 'a'));
    testsupport::writeFile(m_answer[1], "b");
    // A peer that stops reading: the upload waits on its full send queue.
    m_peerReads = false;
    m_peer->setReadBufferSize(64 * 1024);
    m_window->UploadBinaryFile->trigger();
    EXPECT_EQ(m_window->UploadBinaryFile->text(), "Stop Binary Upload ...");
    ASSERT_TRUE(waitFor(
        [this] { return m_window->UploadBinaryFile->text() == "Stop Binary Upload \"a.bin\"..."; }, 5000));
    ASSERT_TRUE(waitFor([this] { return m_window->LinkedToStatusBar->text() == "Uploading ..."; }, 5000));
    m_window->UploadBinaryFile->trigger();
    ASSERT_TRUE(waitFor([this] { return !m_window->TextUploadActive; }, 10000));
    ASSERT_TRUE(waitFor([this] { return !m_window->BlinkTimer->isActive(); }, 5000));
    EXPECT_EQ(m_window->LinkedToStatusBar->text(), m_window->LinkDescriptor);
    m_peerReads = true;
    m_peer->setReadBufferSize(0);
    waitFor([] { return false; }, 300);
    {
        std::lock_guard lock(m_gotLock);
        m_got += m_peer->readAll();
    }
    EXPECT_LT(received().size(), 20 * 1024 * 1024);
    EXPECT_FALSE(received().endsWith('b'));
}

TEST_F(RawWindow, CaptureWritesEveryReceivedByteWithTheLogOnOrOff)
{
    open(Link::Tcp);
    QByteArray stream;
    for (int i = 0; i < 4; ++i)
        stream += lrzsz::randomBytes(50000, uint32_t(i)) + QByteArray("\x00\r\x1a\xff", 4);
    for (const bool logging : { false, true }) {
        ::Setup.LoggingEnabled = logging;
        m_window->LogStep();
        m_answer = { m_dir.filePath("capture.txt") };
        testsupport::writeFile(m_answer[0], "an old capture");
        m_window->DownloadTextFile->trigger();
        ASSERT_TRUE(m_window->TextCaptureActive);
        EXPECT_EQ(m_window->DownloadTextFile->text(), "Stop Text Download \"capture.txt\"...");
        EXPECT_FALSE(m_window->DownloadYModem->isEnabled());
        m_peer->write(stream);
        // Flushed as it arrives: the file grows while the capture still runs.
        ASSERT_TRUE(
            waitFor([this, &stream] { return QFileInfo(m_answer[0]).size() == stream.size(); }, 30000))
            << logging << ": " << QFileInfo(m_answer[0]).size();
        m_window->DownloadTextFile->trigger();
        EXPECT_FALSE(m_window->TextCaptureActive);
        EXPECT_EQ(m_window->CaptureFile, nullptr);
        EXPECT_EQ(m_window->DownloadTextFile->text(), "Download Text File");
        EXPECT_TRUE(m_window->DownloadYModem->isEnabled());
        EXPECT_EQ(testsupport::readFile(m_answer[0]), stream) << logging;
    }
    ::Setup.LoggingEnabled = false;
}

// A capture that cannot be written is said, and a capture that cannot start loses nothing.
TEST_F(RawWindow, ACaptureTheDiskRefusesIsSaidAndKeepsTheOldFile)
{
    open(Link::Tcp);
    struct Case {
        const char* name;
        bool openFails; // else the capture's name leads to a device that is always full
        const char* said;
    } cases[] = {
        { "the open fails", true, "Cannot create the capture file" },
        { "the disk is full", false, "Capture stopped: the file" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_errors.clear();
        m_answer = { m_dir.filePath(QString("%1.txt").arg(c.name)) };
        if (c.openFails) {
            testsupport::writeFile(m_answer[0], "an old capture");
            ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &m_filesLimit), 0);
            m_noMoreFiles = true;
        } else {
            ASSERT_TRUE(QFile::link("/dev/full", m_answer[0]));
        }
        m_window->DownloadTextFile->trigger();
        if (c.openFails) {
            ::setrlimit(RLIMIT_NOFILE, &m_filesLimit);
            m_noMoreFiles = false;
            EXPECT_EQ(testsupport::readFile(m_answer[0]), "an old capture");
        } else {
            ASSERT_TRUE(m_window->TextCaptureActive);
            m_peer->write(QByteArray(100000, 'c'));
        }
        ASSERT_TRUE(waitFor([this] { return !m_errors.isEmpty(); }, 10000));
        EXPECT_TRUE(m_errors[0].startsWith(c.said)) << m_errors[0].toStdString();
        EXPECT_TRUE(m_errors[0].contains(QFileInfo(m_answer[0]).fileName())) << m_errors[0].toStdString();
        EXPECT_FALSE(m_window->TextCaptureActive);
        EXPECT_EQ(m_window->CaptureFile, nullptr);
        EXPECT_EQ(m_window->DownloadTextFile->text(), "Download Text File");
        EXPECT_TRUE(m_window->DownloadYModem->isEnabled());
    }
    EXPECT_TRUE(m_errors[0].contains(std::strerror(ENOSPC))) << m_errors[0].toStdString();
}

// What a file sent raw looks like on the wire: the bytes as they are, or the text's lines ended CR LF.
struct RawFile {
    QByteArray file;
    QByteArray wire;
};

RawFile rawFile(bool binary, int size, uint32_t seed)
{
    if (binary) {
        const QByteArray data = lrzsz::randomBytes(size, seed);
        return { data, data };
    }
    RawFile f;
    for (int i = 0; f.file.size() < size; ++i) {
        const QByteArray line = "line " + QByteArray::number(i).rightJustified(6, '0') + ' '
            + QByteArray(40 + i % 50, char('a' + i % 26));
        f.file += line + '\n';
        f.wire += line + "\r\n";
    }
    return f;
}

enum class Then { ReadAll, SecondClick, ServerCloses };

struct SlowCase {
    const char* name;
    bool binary;
    Then then;
};

void PrintTo(const SlowCase& c, std::ostream* os)
{
    *os << c.name;
}

class RawSlowTcp : public RawWindow, public ::testing::WithParamInterface<SlowCase> { };

// A TCP upload to a far end that reads slowly: it goes on until every byte has left the program, a
// second click stops it at once, and a far end that closes ends it with "Send error".
TEST_P(RawSlowTcp, EndsWhenTheBytesHaveGone)
{
    const SlowCase& c = GetParam();
    m_slow = std::make_unique<SlowReader>();
    ASSERT_NE(m_slow->port(), 0);
    open(Link::Tcp);
    const RawFile f = rawFile(c.binary, 2 * 1024 * 1024, 7);
    m_answer = { m_dir.filePath(c.binary ? "slow.bin" : "slow.txt") };
    testsupport::writeFile(m_answer[0], f.file);
    QAction* item = c.binary ? m_window->UploadBinaryFile : m_window->UploadTextFile;
    item->trigger();
    ASSERT_TRUE(m_window->TextUploadActive);
    constexpr qsizetype Step = 16 * 1024;

    if (c.then == Then::ReadAll) {
        // The far end reads a little each time round while the window runs, until the upload ends.
        ASSERT_TRUE(waitFor(
            [&] {
                m_slow->readSome(Step);
                return !m_window->TextUploadActive;
            },
            120000));
        // Ended: everything has left the program and this computer, so no more than the far end's small
        // receive buffer holds is still unread there, and it arrives with the window standing still.
        const qsizetype unread = f.wire.size() - m_slow->got.size();
        EXPECT_LE(unread, 256 * 1024) << c.name << ": the upload ended with " << m_slow->got.size() << " of "
                                      << f.wire.size() << " bytes at the far end";
        EXPECT_TRUE(m_slow->readUntil(f.wire.size(), 20000))
            << c.name << ": " << m_slow->got.size() << " of " << f.wire.size();
        EXPECT_TRUE(m_slow->got == f.wire) << c.name;
        EXPECT_EQ(m_chooserCalls, 1);
        return;
    }

    ASSERT_TRUE(waitFor(
        [&] {
            m_slow->readSome(Step);
            return m_slow->got.size() >= 256 * 1024;
        },
        60000));
    ASSERT_TRUE(m_window->TextUploadActive) << c.name << ": the upload ended with " << m_slow->got.size()
                                            << " of " << f.wire.size() << " bytes at the far end";
    if (c.then == Then::SecondClick) {
        item->trigger();
        EXPECT_EQ(m_chooserCalls, 1) << c.name << ": the second click opened a file dialog";
        ASSERT_TRUE(waitFor([this] { return !m_window->TextUploadActive; }, 5000)) << c.name;
        EXPECT_EQ(item->text(), c.binary ? "Upload Binary File" : "Upload Text File");
        // Little is left to go out after the stop.
        EXPECT_LT(m_window->TCPClient->unsentBytes(), 128 * 1024) << c.name;
        EXPECT_FALSE(m_window->TerminalAdv->toPlainText().contains("error")) << c.name;
    } else {
        m_slow->close();
        const QString said = QString("Send error: %1 (").arg(QFileInfo(m_answer[0]).fileName());
        ASSERT_TRUE(waitFor([&] { return m_window->TerminalAdv->toPlainText().contains(said); }, 20000))
            << c.name << ": " << m_window->TerminalAdv->toPlainText().right(200).toStdString();
        EXPECT_FALSE(m_window->TextUploadActive);
    }
}

const SlowCase slowCases[] = {
    { "text, read to the end", false, Then::ReadAll },
    { "binary, read to the end", true, Then::ReadAll },
    { "text, second click", false, Then::SecondClick },
    { "binary, second click", true, Then::SecondClick },
    { "text, the far end closes", false, Then::ServerCloses },
    { "binary, the far end closes", true, Then::ServerCloses },
};
INSTANTIATE_TEST_SUITE_P(Raw, RawSlowTcp, ::testing::ValuesIn(slowCases));

// Two serial ports: a raw upload runs on the first, and the user picks the second in the Port menu.
class RawPortChange : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override
    {
        m_window.reset();
        MainF = nullptr;
        qunsetenv("CORVANITE_EXTRA_PORTS");
    }
    testsupport::PtyPair m_a, m_b;
    DataFolder m_folder;
    std::unique_ptr<TMainF> m_window;
    QTemporaryDir m_dir;
};

// The upload ends before any byte of the file reaches the newly chosen port, and the terminal names
// the file and how much of it went out.
TEST_P(RawPortChange, EndsTheUploadBeforeTheNewPortGetsAByte)
{
    const bool binary = GetParam();
    qputenv("CORVANITE_EXTRA_PORTS", (m_a.slavePath() + ':' + m_b.slavePath()).toLocal8Bit());
    ::Setup.DataDirectory = m_folder.dataDirectory();
    m_folder.seedIni(LoopbackIni);
    m_window = std::make_unique<TMainF>();
    MainF = m_window.get();
    m_window->setErrorReport([](const QString&) {});
    const testsupport::PtyPair* ptys[] = { &m_a, &m_b };
    for (int i = 0; i < MaxConnections; ++i) {
        QAction* menuItem = ::Setup.ConnectionTable[i].MenuItem;
        ConnectStruct e;
        if (i < 2) {
            e.PortPresent = true;
            e.Port = PortMap::shared().comNumberFor(ptys[i]->slavePath());
            e.BaudRate = 115200;
            e.DataBits = 8;
            e.DisplayName = i == 0 ? "first" : "second";
        }
        ::Setup.ConnectionTable[i] = e;
        ::Setup.ConnectionTable[i].MenuItem = menuItem;
    }
    ::Setup.ConnectionCount = 2;
    ::Setup.CurrentConnection = 0;
    m_window->UpdateComPortSelection();
    ASSERT_EQ(m_window->DCom->deviceNode(), m_a.slavePath());

    const RawFile f = rawFile(binary, 300 * 1024, 3);
    const QString path = m_dir.filePath(binary ? "moved.bin" : "moved.txt");
    testsupport::writeFile(path, f.file);
    TMainF::TransferChooser chooser;
    chooser.rawFiles = [&](const QString&, const QString&, const QString&) { return QStringList { path }; };
    m_window->setTransferChooser(chooser);
    (binary ? m_window->UploadBinaryFile : m_window->UploadTextFile)->trigger();

    // The first port's far end reads slowly; part way the user picks the second port.
    QByteArray first;
    ASSERT_TRUE(waitFor(
        [&] {
            char buf[4096];
            const ssize_t n = ::read(m_a.master(), buf, sizeof buf);
            if (n > 0)
                first.append(buf, qsizetype(n));
            return first.size() >= 32 * 1024;
        },
        30000));
    ASSERT_TRUE(m_window->TextUploadActive);
    ::Setup.ConnectionTable[1].MenuItem->trigger();
    ASSERT_EQ(m_window->DCom->deviceNode(), m_b.slavePath());
    ASSERT_TRUE(waitFor([this] { return !m_window->TextUploadActive; }, 10000));

    EXPECT_TRUE(m_b.readUntilQuiet(std::chrono::milliseconds(100), std::chrono::milliseconds(500)).isEmpty())
        << "the newly chosen port got bytes of the file";
    const QString said = QString("Upload stopped, the link changed: %1 (").arg(QFileInfo(path).fileName());
    ASSERT_TRUE(waitFor([&] { return m_window->TerminalAdv->toPlainText().contains(said); }, 5000))
        << m_window->TerminalAdv->toPlainText().right(200).toStdString();
    const QString text = m_window->TerminalAdv->toPlainText();
    const QString detail = text.mid(text.indexOf(said) + said.size()).section(')', 0, 0);
    EXPECT_TRUE(detail.endsWith(binary ? QString(" of %1 bytes sent").arg(f.file.size()) : " bytes sent"))
        << detail.toStdString();
    EXPECT_GE(detail.section(' ', 0, 0).toLongLong(), first.size()) << detail.toStdString();
    EXPECT_EQ((binary ? m_window->UploadBinaryFile : m_window->UploadTextFile)->text(),
        binary ? "Upload Binary File" : "Upload Text File");
}

INSTANTIATE_TEST_SUITE_P(Raw, RawPortChange, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "binary" : "text"; });

} // namespace
