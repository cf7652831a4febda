// Closing the main window while a transfer runs: the transfer is cancelled on the line as its own
// Cancel would cancel it, and the cancel has reached the other side before the rate goes back and the
// port closes. The other side is a pseudo-terminal or a loopback socket the test reads (the dialogs'
// transfers), or the logger simulator, whose transcript shows what it heard (the device session's).
#include "../fxsim/SimHarness.h"
#include "../support/TestSupport.h"
#include "TransferWindowSupport.h"
#include "device/DeviceSession.h"
#include "main/DownloadDialog.h"
#include "main/Main.h"
#include "main/UploadDialog.h"
#include "platform/PortMap.h"
#include "platform/SerialPort.h"
#include "setup/Setup.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QProgressBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testsupport::DataFolder;
using testsupport::PtyPair;
using transferwindow::Item;
using transferwindow::Link;
using transferwindow::waitFor;

const QByteArray Cancel = "\x18\x18\x18\r";
const QByteArray EngineCancel = "\x18\x18";
const QByteArray ZmodemAbort = QByteArray(8, '\x18') + QByteArray(10, '\b');

// Shared fixture for both suites: it owns the main window, a data folder and scratch files, and
// keeps each error report in m_messages for the test to check.
class ExitMidTransferTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The window is destroyed first, while MainF still points at it, and only then is the
        // global pointer cleared.
        m_window.reset();
        MainF = nullptr;
        // Clearing the variable keeps a later test's window from listing this test's
        // pseudo-terminal node as a port.
        qunsetenv("CORVANITE_EXTRA_PORTS");
    }

    void openWindow(const QString& node, const ConnectStruct& entry)
    {
        // The node is put in the environment before TMainF is built. It is empty for the socket
        // cases.
        qputenv("CORVANITE_EXTRA_PORTS", node.toLocal8Bit());
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(transferwindow::LoopbackIni);
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        // Error reports are collected here rather than shown, so a failure is visible to the
        // assertions.
        m_window->setErrorReport([this](const QString& text) { m_messages << text; });
        // The loopback ini is seeded and the single entry installed before the window is shown.
        // UpdateComPortSelection then selects that entry.
        transferwindow::useOnlyEntry(entry);
        m_window->show();
        m_window->UpdateComPortSelection();
    }

    ConnectStruct lineEntry(const QString& node, uint32_t baud)
    {
        ConnectStruct e;
        e.PortPresent = true;
        e.DataBits = 8;
        e.DTREnable = e.RTSEnable = true;
        e.DisplayName = "test line";
        // The COM number PortMap gives the node, so this entry names exactly the pseudo-terminal
        // of the test.
        e.Port = PortMap::shared().comNumberFor(node);
        e.BaudRate = baud;
        return e;
    }

    ConnectStruct socketEntry(int port)
    {
        ConnectStruct e;
        e.PortPresent = true;
        e.DisplayName = "test socket";
        e.IPAddress = "127.0.0.1";
        // For a socket entry, Port carries the TCP port that the test's server listens on.
        e.Port = port;
        return e;
    }

    DataFolder m_folder;
    QTemporaryDir m_files;
    std::unique_ptr<TMainF> m_window;
    QStringList m_messages;
};

// ---- The dialogs' transfers, cancelled as by their Cancel button ----------------------------------

struct DialogCase {
    const char* name;
    Link link;
    Item item;
    QByteArray start; // what the other side sends to get the transfer going
    // readAtLeast waits for this many bytes. For example, 1 means any single byte from the
    // window's side shows the transfer is under way before the close.
    int firstBytes; // what it waits for before the window closes
    // The test checks this with endsWith on everything read after the close, so any byte sent
    // after the cancel fails the case.
    QByteArray cancel; // what must be the last bytes it receives
};

// gtest prints a failing parameter by its name through this, instead of dumping the struct's
// bytes.
void PrintTo(const DialogCase& c, std::ostream* os)
{
    *os << c.name;
}

class DialogExitTest : public ExitMidTransferTest, public ::testing::WithParamInterface<DialogCase> { };

// The other side of the line, a pseudo-terminal's master or an accepted socket.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void write(const QByteArray& bytes) = 0;
    // Reads until `count` bytes came or `ms` passed.
    virtual QByteArray readAtLeast(int count, int ms) = 0;
    // Reads until nothing came for `quietMs`.
    virtual QByteArray readRest(int quietMs) = 0;
};

class PtyPeer : public Peer {
public:
    PtyPair pty;
    void write(const QByteArray& bytes) override { pty.write(bytes); }
    QByteArray readAtLeast(int count, int ms) override
    {
        // The window's side runs on this thread: its events go on while the test waits.
        QByteArray got;
        // waitFor keeps the window's events running between polls. Each poll asks only for the
        // bytes still missing, with a 5 ms wait, so a count of 4 can be met across several partial
        // reads.
        waitFor(
            [&] {
                got += pty.read(count - int(got.size()), 5ms);
                return got.size() >= count;
            },
            ms);
        return got;
    }
    QByteArray readRest(int quietMs) override
    {
        // Stops at the first quiet gap of quietMs, but gives up after 10 s even if bytes keep
        // coming.
        return pty.readUntilQuiet(std::chrono::milliseconds(quietMs), 10s);
    }
};

class SocketPeer : public Peer {
public:
    // Port 0 lets the system pick a free port, which socketEntry then gets through serverPort().
    SocketPeer() { server.listen(QHostAddress::LocalHost, 0); }
    bool accept()
    {
        // This is false if the window has not connected within 5 s.
        if (!waitFor([this] { return server.hasPendingConnections(); }, 5000))
            return false;
        socket.reset(server.nextPendingConnection());
        return true;
    }
    void write(const QByteArray& bytes) override
    {
        socket->write(bytes);
        // The flush pushes the bytes out now, since the test does not return to an event loop
        // before reading.
        socket->flush();
    }
    QByteArray readAtLeast(int count, int ms) override
    {
        waitFor([&] { return socket->bytesAvailable() >= count; }, ms);
        // This may return more than count bytes, or fewer if ms passed first.
        return socket->readAll();
    }
    QByteArray readRest(int quietMs) override
    {
        QByteArray all;
        // The bytes stay in the socket's buffer while looping, so bytesAvailable growing is the
        // sign that more came. The loop ends after one quietMs wait with no growth, and everything
        // is read at once.
        for (;;) {
            const qint64 before = socket->bytesAvailable();
            waitFor([&] { return socket->bytesAvailable() > before; }, quietMs);
            if (socket->bytesAvailable() == before)
                break;
        }
        all += socket->readAll();
        return all;
    }
    QTcpServer server;
    std::unique_ptr<QTcpSocket> socket;
};

TEST_P(DialogExitTest, ClosingTheWindowCancelsTheDialogsTransferOnTheLineFirst)
{
    const DialogCase& c = GetParam();
    std::unique_ptr<Peer> peer;
    if (c.link == Link::Pty) {
        auto pty = std::make_unique<PtyPeer>();
        const QString node = pty->pty.slavePath();
        peer = std::move(pty);
        openWindow(node, lineEntry(node, 115200));
        ASSERT_TRUE(m_window->SerialPortOpened) << c.name;
    } else {
        auto socket = std::make_unique<SocketPeer>();
        openWindow(QString(), socketEntry(socket->server.serverPort()));
        ASSERT_TRUE(socket->accept()) << c.name;
        ASSERT_TRUE(waitFor([&] { return m_window->TCPConnected; }, 5000)) << c.name;
        peer = std::move(socket);
    }
    const QString file = m_files.filePath("big.bin");
    // A 4 MiB source keeps an upload busy long past the first bytes awaited below.
    testsupport::writeFile(file, QByteArray(4 * 1024 * 1024, 'u'));
    TMainF::TransferChooser chooser;
    chooser.openFiles = [file](const QString&, const QString&, bool) { return QStringList { file }; };
    chooser.saveFile = [this](const QString&, const QString&) { return m_files.filePath("in.bin"); };
    chooser.pickFolder = [this](const QString&, const QString&) { return m_files.path(); };
    // Dialogs are shown rather than run modally, so triggering the menu item returns and the test
    // can drive the line.
    chooser.showModal = [](QDialog* dialog) { dialog->show(); };
    m_window->setTransferChooser(chooser);
    transferwindow::menuAction(*m_window, c.item)->trigger();
    ASSERT_TRUE(m_window->TransferActive) << c.name;
    // Only cases whose other side must speak first send c.start. The others begin sending on their
    // own.
    if (!c.start.isEmpty())
        peer->write(c.start);
    const QByteArray first = peer->readAtLeast(c.firstBytes, 10000);
    ASSERT_GE(first.size(), c.firstBytes) << c.name << ": the transfer did not start";

    m_window->close();

    EXPECT_TRUE(m_window->closeHandled()) << c.name;
    // Everything the window sends until 300 ms pass without data. Its tail must be exactly the
    // case's cancel bytes.
    const QByteArray rest = peer->readRest(300);
    EXPECT_TRUE(rest.endsWith(c.cancel))
        << c.name << ": the line ended with " << rest.right(24).toHex(' ').toStdString();
    EXPECT_FALSE(m_window->TransferActive) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogExitTest,
    ::testing::Values(DialogCase { "pty, XMODEM-1K upload", Link::Pty, Item::UploadX, "C", 1029, Cancel },
        DialogCase { "pty, ZMODEM upload", Link::Pty, Item::UploadZ, {}, 4, ZmodemAbort },
        DialogCase { "pty, YMODEM download", Link::Pty, Item::DownloadY, {}, 1, EngineCancel },
        DialogCase { "tcp, YMODEM upload", Link::Tcp, Item::UploadY, "C", 133, Cancel },
        DialogCase { "tcp, XMODEM download", Link::Tcp, Item::DownloadX, {}, 1, Cancel }),
    testsupport::CaseName {});

// ---- The device session's transfer, cancelled as leaving the tab cancels it ------------------------

struct SessionCase {
    const char* name;
    bool serial;
    bool switchToMax;
};

void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionExitTest : public ExitMidTransferTest, public ::testing::WithParamInterface<SessionCase> { };

TEST_P(SessionExitTest, ClosingTheWindowLeavesTheLoggerOutOfItsReceiverAtItsNormalRate)
{
    const SessionCase& c = GetParam();
    fxsimtest::Sim sim;
    QString error;
    ASSERT_TRUE(sim.start({}, &error)) << error.toStdString();
    // The serial case opens the simulator's link at 19200, and the tcp case connects to the
    // simulator's port.
    openWindow(sim.linkPath(), c.serial ? lineEntry(sim.linkPath(), 19200) : socketEntry(sim.tcpPort()));
    ::Setup.SwitchToMaxBaud = c.switchToMax;
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    ASSERT_TRUE(waitFor([&] { return m_window->DeviceState == dsIdle; }, 20000))
        << c.name << ": state " << m_window->DeviceState;
    const QString file = m_files.filePath("big.bin");
    // At 16 MiB, the send is still in progress when progress first moves past zero.
    testsupport::writeFile(file, QByteArray(16 * 1024 * 1024, 's'));
    m_window->PCFileCopyList = { file };
    ASSERT_TRUE(m_window->StartSendToDevice(dsSendCopiedFiles, m_window->GetCurrentDirectoryW())) << c.name;
    // A progress value above zero shows file data is flowing, not only the command.
    ASSERT_TRUE(waitFor([&] { return m_window->TransferProgress->value() > 0; }, 20000)) << c.name;

    m_window->close();

    EXPECT_TRUE(sim.waitForTranscript("(cancelled by the sender)", 5000ms))
        << c.name << ": the logger is still in its receiver";
    const QByteArray sent = fxsimtest::programBytes(sim.transcriptPath());
    // If no Cancel was heard, cancelAt is -1 and the next check fails, because indexOf of the
    // command is at least -1.
    const qsizetype cancelAt = sent.lastIndexOf(Cancel);
    EXPECT_GT(cancelAt, sent.indexOf("DLY ")) << c.name;
    if (c.switchToMax) {
        // When the session had switched up to the maximum rate, a BAUD=19200 command must come
        // after the cancel, and the simulator must report the rate change.
        EXPECT_TRUE(sim.waitForTranscript("## rate 19200")) << c.name;
        EXPECT_GT(sent.lastIndexOf("BAUD=19200\r"), cancelAt)
            << c.name << ": the rate goes back after the cancel";
    } else {
        // At the normal rate no rate command may follow the cancel.
        EXPECT_FALSE(sent.mid(cancelAt).contains("BAUD=")) << c.name;
    }
    // The cancelled upload must not leave a file on the logger.
    EXPECT_FALSE(QFile::exists(sim.root() + "/big.bin")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionExitTest,
    ::testing::Values(SessionCase { "pty at the logger's maximum rate", true, true },
        SessionCase { "pty at the normal rate", true, false }, SessionCase { "tcp", false, false }),
    testsupport::CaseName {});

} // namespace
