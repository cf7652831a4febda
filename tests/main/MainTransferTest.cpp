// The Download and Upload menus' protocol items through the real window and its dialogs, with lrzsz
// as the other side over a pseudo-terminal (serial link) or a loopback TCP connection: files compared
// byte for byte, the dialogs' end texts, and the routing flags back at rest afterwards.
#include "../fxsim/SimHarness.h"
#include "../support/TestSupport.h"
#include "../transfer/LrzszPeer.h"
#include "../transfer/PolledWire.h"
#include "TransferWindowSupport.h"
#include "main/DownloadDialog.h"
#include "main/Main.h"
#include "main/UploadDialog.h"
#include "platform/PortMap.h"
#include "platform/SerialPort.h"
#include "setup/Setup.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::DataFolder;

using namespace transferwindow;

// How a TCP peer's end of the link goes once the lrzsz program ends.
enum class PeerEnd {
    Lingers, // a second later
    Closes, // at once, right after the program's last answer
    LosesLastAck, // at once, and the program's last ACK (to the sender's EOT) is lost on the way
    ClosesAfterEot, // at once, right behind the sender's first EOT, without waiting for its answer
};

// Passes a receiver's bytes on up to its ACK number `blocks` + 1, the one to the sender's EOT, which is
// lost; the link closes behind it as the receiver ends.
const char* const LoseLastAck = "binmode STDIN; binmode STDOUT; my $acks = 0;\n"
                                "while (sysread(STDIN, my $c, 1)) {\n"
                                "    exit 0 if $c eq \"\\x06\" && ++$acks > $ARGV[0];\n"
                                "    syswrite(STDOUT, $c);\n"
                                "}\n";

// Runs the sender given as its arguments and passes its bytes on up to its first EOT outside a block
// (CRC blocks: SOH 133 bytes, STX 1029), then ends it and itself, which closes the link behind that EOT.
const char* const CloseAfterEot
    = "binmode STDOUT; my $pid = open(my $in, '-|', @ARGV) or die \"$ARGV[0]: $!\";\n"
      "binmode $in; my $rest = 0;\n"
      "while (sysread($in, my $c, 1)) {\n"
      "    syswrite(STDOUT, $c);\n"
      "    if ($rest > 0) { --$rest; next; }\n"
      "    $rest = 132 if $c eq \"\\x01\";\n"
      "    $rest = 1028 if $c eq \"\\x02\";\n"
      "    if ($c eq \"\\x04\") { kill 'KILL', $pid; exit 0; }\n"
      "}\n";

// The window with one link to an lrzsz program that starts when the transfer dialog is shown (pty) or
// when the window connects (TCP, after a short start-up delay of its own).
class TransferWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_window.reset();
        MainF = nullptr;
        if (m_socat && m_socat->state() != QProcess::NotRunning) {
            m_socat->kill();
            m_socat->waitForFinished(5000);
        }
    }

    // `pace`: the line's speed and latency; a paced TCP link runs socat between the listening port and
    // the paced pty line, with the program on that line's far end. `end`: how the TCP link goes when the
    // program ends; `blocks`: the data blocks of an XMODEM upload whose last ACK is lost.
    void openWindow(Link link, const QString& program, const QStringList& args, const QString& peerDir,
        lrzsz::LrzszPeer::Mangler mangler = lrzsz::traceFromEnvironment(), lrzsz::LinePace pace = {},
        PeerEnd end = PeerEnd::Lingers, int blocks = 0)
    {
        ConnectStruct e;
        e.PortPresent = true;
        e.DataBits = 8;
        e.DisplayName = "Test line";
        QString node;
        const bool paced = pace.bytesPerSecond > 0;
        if (link == Link::Pty || paced) {
            m_peer = std::make_unique<lrzsz::LrzszPeer>(std::move(mangler), pace);
            node = m_peer->port().deviceNode();
            m_peer->port().close();
        }
        qputenv("CORVANITE_EXTRA_PORTS", link == Link::Pty ? node.toLocal8Bit() : QByteArray());
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(LoopbackIni);
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([](const QString& text) { ADD_FAILURE() << text.toStdString(); });
        if (link == Link::Pty) {
            e.Port = PortMap::shared().comNumberFor(node);
            e.BaudRate = 115200;
        } else {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 port = probe.serverPort();
            probe.close();
            const QString command = program + ' ' + args.join(' ');
            QString peer = QString("SYSTEM:sleep 1; %1; sleep 1,pty,raw,echo=0").arg(command);
            if (paced) {
                peer = QString("FILE:%1,raw,echo=0").arg(node);
            } else if (end == PeerEnd::Closes) {
                peer = QString("SYSTEM:sleep 1; exec %1,pty,raw,echo=0").arg(command);
            } else if (end == PeerEnd::LosesLastAck) {
                testsupport::writeFile(m_filter.filePath("lose-last-ack.pl"), LoseLastAck);
                peer = QString("SYSTEM:sleep 1; %1 | perl %2 %3")
                           .arg(command, m_filter.filePath("lose-last-ack.pl"))
                           .arg(blocks);
            } else if (end == PeerEnd::ClosesAfterEot) {
                testsupport::writeFile(m_filter.filePath("close-after-eot.pl"), CloseAfterEot);
                peer = QString("SYSTEM:sleep 1; exec perl %1 %2")
                           .arg(m_filter.filePath("close-after-eot.pl"), command);
            }
            m_socat = std::make_unique<QProcess>();
            m_socat->setWorkingDirectory(peerDir);
            m_socat->start(
                "socat", { QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,nodelay").arg(port), peer });
            ASSERT_TRUE(m_socat->waitForStarted());
            e.IPAddress = "127.0.0.1";
            e.Port = port;
            e.BaudRate = 0;
        }
        useOnlyEntry(e);
        if (link == Link::Tcp) {
            // Until socat listens, a connect is refused; apply the entry again until it takes.
            ASSERT_TRUE(waitFor(
                [this] {
                    if (!m_window->TCPConnected)
                        m_window->UpdateComPortSelection();
                    return waitFor([this] { return m_window->TCPConnected; }, 200);
                },
                10000));
        } else {
            m_window->UpdateComPortSelection();
            ASSERT_TRUE(m_window->SerialPortOpened);
        }
        m_program = program;
        m_args = args;
        m_peerDir = peerDir;
        m_link = link;
    }

    // Chooses `item` with the chooser answering `answer`; the dialog is shown without a nested loop,
    // and on a pty the program starts with it.
    void choose(Item item, const QStringList& answer)
    {
        TMainF::TransferChooser chooser;
        chooser.saveFile = [answer](const QString&, const QString&) { return answer.value(0); };
        chooser.pickFolder = chooser.saveFile;
        chooser.openFiles = [answer](const QString&, const QString&, bool) { return answer; };
        chooser.showModal = [this](QDialog* dialog) {
            m_shown = dialog;
            dialog->open();
            if (m_peer && !m_program.isEmpty())
                m_peer->start(m_program, m_args, m_peerDir);
        };
        m_window->setTransferChooser(chooser);
        menuAction(*m_window, item)->trigger();
    }

    // Waits until the shown dialog offers OK (the transfer ended), then returns its status text.
    QString waitForEnd(int ms)
    {
        auto* ok = m_shown ? m_shown->findChild<QPushButton*>("OKButton") : nullptr;
        if (!ok || !waitFor([ok] { return ok->isVisible(); }, ms))
            return "(no end)";
        return m_shown->findChild<QLabel*>("Info_Status")->text();
    }

    DataFolder m_folder;
    QTemporaryDir m_filter;
    std::unique_ptr<lrzsz::LrzszPeer> m_peer;
    std::unique_ptr<QProcess> m_socat;
    std::unique_ptr<TMainF> m_window;
    QDialog* m_shown = nullptr;
    QString m_program;
    QStringList m_args;
    QString m_peerDir;
    Link m_link = Link::Pty;
};

struct MenuCase {
    const char* name;
    Link link;
    Item item;
    QString program;
    QStringList args;
    std::vector<int> sizes;
    QString endText; // Info_Status at the end
    PeerEnd end = PeerEnd::Lingers;
};

class MenuTransfer : public TransferWindow, public ::testing::WithParamInterface<MenuCase> { };

TEST_P(MenuTransfer, FilesArriveWholeAndTheWindowComesBackToRest)
{
    const MenuCase& c = GetParam();
    QTemporaryDir src, dst;
    QStringList files;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        files << src.filePath(QString("file%1.bin").arg(i));
        testsupport::writeFile(files.last(), lrzsz::randomBytes(c.sizes[i], uint32_t(i * 7 + c.sizes[i])));
    }
    const bool upload = c.item >= Item::UploadX;
    QStringList args = c.args;
    if (!upload) {
        for (const QString& f : files)
            args << QFileInfo(f).fileName();
    }
    openWindow(c.link, c.program, args, upload ? dst.path() : src.path(), lrzsz::traceFromEnvironment(), {},
        c.end, (c.sizes.front() + 1023) / 1024);
    const QString xTarget = dst.filePath("x.bin");
    // An XMODEM download goes onto a file the user agreed to replace.
    if (c.item == Item::DownloadX)
        testsupport::writeFile(xTarget, "an older file that the download replaces");
    choose(c.item, upload ? files : QStringList { c.item == Item::DownloadX ? xTarget : dst.path() });
    ASSERT_TRUE(m_shown) << c.name;
    const QString endText = waitForEnd(120000);
    const QString errors = m_shown->findChild<QLabel*>("Info_Errors")->text();
    EXPECT_EQ(endText, c.endText) << c.name << "; errors: " << errors.toStdString();
    for (const QString& f : files) {
        const QByteArray sent = testsupport::readFile(f);
        QString got = QDir(dst.path()).filePath(QFileInfo(f).fileName());
        if (c.item == Item::UploadX)
            got = dst.filePath("out.bin");
        if (c.item == Item::DownloadX)
            got = xTarget;
        QByteArray data = testsupport::readFile(got);
        if (c.item == Item::UploadX || c.item == Item::DownloadX)
            data.truncate(sent.size()); // XMODEM keeps the last block's padding
        EXPECT_EQ(data, sent) << c.name << ": " << got.toStdString();
    }
    if (!upload) {
        EXPECT_EQ(QDir(dst.path()).entryList(QDir::Files | QDir::Hidden).size(), files.size())
            << c.name << ": something was left beside the files";
    }
    // The title says how it ended, not that the file is still going.
    const QString title = m_shown->windowTitle();
    EXPECT_FALSE(title.contains("Uploading") || title.contains("Downloading")) << title.toStdString();
    EXPECT_TRUE(title.endsWith(": " + (endText == "ERROR!" ? endText + ' ' + errors : endText)))
        << title.toStdString();
    m_shown->findChild<QPushButton*>("OKButton")->click();
    EXPECT_FALSE(m_window->TransferActive) << c.name;
    EXPECT_FALSE(m_window->UploadRxActive) << c.name;
    EXPECT_FALSE(m_window->TCPDownloadActive) << c.name;
}

const MenuCase menuCases[] = {
    { "pty ymodem upload, batch with empty and 1-byte files", Link::Pty, Item::UploadY, "rb", { "-y" },
        { 0, 1, 5000 }, "Success!" },
    { "pty xmodem-1k upload", Link::Pty, Item::UploadX, "rx", { "-c", "out.bin" }, { 3000 }, "Success!" },
    { "pty zmodem upload", Link::Pty, Item::UploadZ, "rz", { "-y" }, { 3000, 10 }, "Success!" },
    { "pty ymodem download by the engine", Link::Pty, Item::DownloadY, "sb", { "-k" }, { 3000, 0, 1024 },
        "Success!" },
    { "pty xmodem-1k download by the engine", Link::Pty, Item::DownloadX, "sx", { "-k" }, { 3000 },
        "Success!" },
    { "pty zmodem download by the engine", Link::Pty, Item::DownloadZ, "sz", {}, { 3000, 20 }, "Success!" },
    { "tcp ymodem upload", Link::Tcp, Item::UploadY, "rb", { "-y" }, { 0, 1, 5000 }, "Success!" },
    { "tcp xmodem-1k upload", Link::Tcp, Item::UploadX, "rx", { "-c", "out.bin" }, { 3000 }, "Success!" },
    { "tcp ymodem download by the polled receiver", Link::Tcp, Item::DownloadY, "sb", { "-k" },
        { 3000, 0, 1024 }, "Done!" },
    { "tcp xmodem-1k download by the polled receiver", Link::Tcp, Item::DownloadX, "sx", { "-k" }, { 3000 },
        "Done!" },
    { "tcp ymodem upload to rb, whose link closes as it ends", Link::Tcp, Item::UploadY, "rb", { "-y" },
        { 0, 1, 5000 }, "Success!", PeerEnd::Closes },
    { "tcp xmodem-1k upload to rx, whose link closes as it ends", Link::Tcp, Item::UploadX, "rx",
        { "-c", "out.bin" }, { 3000 }, "Success!", PeerEnd::Closes },
    { "tcp xmodem-1k upload to rx, whose last ACK is lost as its link closes", Link::Tcp, Item::UploadX, "rx",
        { "-c", "out.bin" }, { 3000 }, "Success!", PeerEnd::LosesLastAck },
    { "tcp ymodem batch from sb, whose link closes as it ends", Link::Tcp, Item::DownloadY, "sb", { "-k" },
        { 3000, 0, 1024 }, "Done!", PeerEnd::Closes },
    { "tcp xmodem-1k download from sx, whose link closes as it ends", Link::Tcp, Item::DownloadX, "sx",
        { "-k" }, { 4096 }, "Done!", PeerEnd::Closes },
    { "tcp xmodem-1k download from a sender that closes right behind its first EOT", Link::Tcp,
        Item::DownloadX, "sx", { "-k" }, { 48 * 1024 }, "Done!", PeerEnd::ClosesAfterEot },
};
INSTANTIATE_TEST_SUITE_P(Lrzsz, MenuTransfer, ::testing::ValuesIn(menuCases));

// How an upload from the menu ends when the other side decides it or has to learn of it: a logger that
// never confirms the file's end, a Cancel that must reach a receiver on a slow line, a receiver that
// cancels. The dialog's last texts, and what the other side reported or kept.
struct UploadEndCase {
    const char* name;
    Link link;
    Item item;
    QString program; // the lrzsz receiver; empty: the logger simulator that never answers a file's end
    QStringList args;
    int size;
    bool cancel; // Cancel once data flows, on a line of about 30 KB/s
    QString status; // Info_Status at the end; empty: the dialog closed
    QString errors; // Info_Errors at the end
    QByteArray peerSays; // in the receiver's messages
};

// The window linked to the logger simulator, which has been given `command` and has answered it.
class LoggerWindow : public TransferWindow {
protected:
    void TearDown() override
    {
        TransferWindow::TearDown();
        m_sim.reset();
    }

    // `seedName` (when given) holds `seedData` on the logger before it starts.
    void openLogger(Link link, const QStringList& options, const QByteArray& command, const QString& answer,
        const QString& seedName = {}, const QByteArray& seedData = {})
    {
        m_sim = std::make_unique<fxsimtest::Sim>();
        if (!seedName.isEmpty()) {
            QDir().mkpath(m_sim->root());
            testsupport::writeFile(m_sim->root() + "/" + seedName, seedData);
        }
        QString error;
        ASSERT_TRUE(m_sim->start(options, &error)) << error.toStdString();
        qputenv("CORVANITE_EXTRA_PORTS", m_sim->linkPath().toLocal8Bit());
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(LoopbackIni);
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([](const QString& text) { ADD_FAILURE() << text.toStdString(); });
        ConnectStruct e;
        e.PortPresent = true;
        e.DataBits = 8;
        e.DisplayName = "sim";
        if (link == Link::Pty) {
            e.Port = PortMap::shared().comNumberFor(m_sim->linkPath());
            e.BaudRate = 19200;
        } else {
            e.Port = m_sim->tcpPort();
            e.IPAddress = "127.0.0.1";
        }
        useOnlyEntry(e);
        m_window->UpdateComPortSelection();
        m_link = link;
        ASSERT_TRUE(waitFor([this] { return m_window->SerialPortOpened || m_window->TCPConnected; }, 10000));
        m_window->PutString(command.constData());
        ASSERT_TRUE(
            waitFor([this, answer] { return m_window->TerminalAdv->toPlainText().contains(answer); }, 10000));
    }

    std::unique_ptr<fxsimtest::Sim> m_sim;
};

class UploadEnding : public LoggerWindow, public ::testing::WithParamInterface<UploadEndCase> { };

TEST_P(UploadEnding, TheDialogAndTheReceiverAgreeOnHowItEnded)
{
    const UploadEndCase& c = GetParam();
    QTemporaryDir src, dst;
    const QString file = src.filePath("up.bin");
    testsupport::writeFile(file, lrzsz::randomBytes(c.size, uint32_t(c.size)));
    if (c.program.isEmpty())
        openLogger(c.link, { "--silent-end" }, "DLY \"/up.bin\"\r", "ready");
    else
        openWindow(c.link, c.program, c.args, dst.path(), lrzsz::traceFromEnvironment(),
            c.cancel ? lrzsz::LinePace { 30000, 2 } : lrzsz::LinePace {});
    if (HasFatalFailure())
        return;
    choose(c.item, { file });
    ASSERT_TRUE(m_shown) << c.name;
    if (c.cancel) {
        ASSERT_TRUE(waitFor([this] { return m_peer->bytesToPeer() > 100000; }, 60000)) << c.name;
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        m_shown->findChild<QPushButton*>("CancelButton")->click();
        EXPECT_FALSE(m_shown->isVisible()) << c.name;
        // The receiver ends of itself: rb and rx keep retrying for well over a minute when the cancel
        // does not reach them.
        EXPECT_GE(m_peer->wait(20000), 0)
            << c.name << "; the receiver said: " << m_peer->stderrText().toStdString();
        std::printf("[ measured ] %s: the receiver ended %lld ms after the cancel\n", c.name,
            static_cast<long long>(sinceCancel.elapsed()));
        // A menu item still starts at once: the cancelled upload gives the link up.
        bool asked = false;
        TMainF::TransferChooser chooser;
        chooser.openFiles = [&asked](const QString&, const QString&, bool) {
            asked = true;
            return QStringList();
        };
        m_window->setTransferChooser(chooser);
        menuAction(*m_window, c.item)->trigger();
        EXPECT_TRUE(asked) << c.name;
        // The link is the terminal's again once the receiver has had the cancel.
        EXPECT_TRUE(waitFor([this] { return !m_window->TransferActive; }, 20000)) << c.name;
    } else {
        EXPECT_EQ(waitForEnd(120000), c.status) << c.name;
        EXPECT_EQ(m_shown->findChild<QLabel*>("Info_Errors")->text(), c.errors) << c.name;
        EXPECT_TRUE(m_shown->windowTitle().endsWith("Upload \"up.bin\": " + c.status + ' ' + c.errors))
            << m_shown->windowTitle().toStdString();
        m_shown->findChild<QPushButton*>("OKButton")->click();
        if (m_peer)
            m_peer->wait(20000);
        EXPECT_FALSE(m_window->TransferActive) << c.name;
    }
    EXPECT_FALSE(m_window->UploadRxActive) << c.name;
    if (c.program.isEmpty()) {
        // The logger kept nothing under the name.
        EXPECT_FALSE(QFile::exists(m_sim->root() + "/up.bin")) << c.name;
    } else if (m_peer) {
        EXPECT_TRUE(m_peer->stderrText().contains(c.peerSays))
            << c.name << "; the receiver said: " << m_peer->stderrText().toStdString();
    }
}

const UploadEndCase uploadEndCases[] = {
    { "pty ymodem to a logger that never answers the file's end", Link::Pty, Item::UploadY, {}, {}, 3000,
        false, "ERROR!", "End Not Confirmed!", {} },
    { "tcp ymodem to a logger that never answers the file's end", Link::Tcp, Item::UploadY, {}, {}, 3000,
        false, "ERROR!", "End Not Confirmed!", {} },
    { "paced pty ymodem to rb, cancelled", Link::Pty, Item::UploadY, "rb", { "-y" }, 1000000, true, {}, {},
        "Sender Cancel" },
    { "paced pty xmodem-1k to rx, cancelled", Link::Pty, Item::UploadX, "rx", { "-c", "out.bin" }, 1000000,
        true, {}, {}, "Sender Cancel" },
    { "paced tcp ymodem to rb, cancelled", Link::Tcp, Item::UploadY, "rb", { "-y" }, 1000000, true, {}, {},
        "Sender Cancel" },
    { "paced tcp xmodem-1k to rx, cancelled", Link::Tcp, Item::UploadX, "rx", { "-c", "out.bin" }, 1000000,
        true, {}, {}, "Sender Cancel" },
    { "pty xmodem-1k to rx in checksum mode, which cancels", Link::Pty, Item::UploadX, "rx",
        { "-b", "a.bin" }, 3000, false, "ERROR!", "Remote Cancel!", "Transfer incomplete" },
    { "tcp xmodem-1k to rx in checksum mode, which cancels", Link::Tcp, Item::UploadX, "rx",
        { "-b", "a.bin" }, 3000, false, "ERROR!", "Remote Cancel!", "Transfer incomplete" },
};
INSTANTIATE_TEST_SUITE_P(Lrzsz, UploadEnding, ::testing::ValuesIn(uploadEndCases));

class ShortDownload : public LoggerWindow, public ::testing::WithParamInterface<Link> { };

// A sender that ends a file after one block though its header announced three: no success, and
// nothing of the file is kept, on the engine's receiver (serial) and the dialog's own (TCP).
TEST_P(ShortDownload, EndsAsAFailureNamingBothSizesAndKeepsNothing)
{
    const Link link = GetParam();
    QTemporaryDir dst;
    openLogger(link, { "--uly", "own", "--send-blocks", "1" }, "ULY \"/DATA01.TXT\"\r", "2831 bytes",
        "DATA01.TXT", lrzsz::randomBytes(2831, 29));
    if (HasFatalFailure())
        return;
    choose(Item::DownloadY, { dst.path() });
    ASSERT_TRUE(m_shown);
    EXPECT_EQ(waitForEnd(60000), "ERROR!\n\"DATA01.TXT\": only 1024 of the 2831 bytes announced arrived");
    EXPECT_EQ(DownloadF->Info_Errors->text(), "Short File!");
    EXPECT_EQ(
        QDir(dst.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    if (auto* ok = m_shown->findChild<QPushButton*>("OKButton"); ok && ok->isVisible())
        ok->click();
    EXPECT_FALSE(m_window->TransferActive);
}

INSTANTIATE_TEST_SUITE_P(Logger, ShortDownload, ::testing::Values(Link::Pty, Link::Tcp),
    [](const ::testing::TestParamInfo<Link>& info) { return info.param == Link::Pty ? "pty" : "tcp"; });

// A logger that closes its link right after the EOT of a file whose announced size arrived whole, without
// waiting for the answer: the file is complete and kept, and the download has succeeded, on the engine's
// receiver (serial) and the dialog's own (TCP).
class OneEotDownload : public LoggerWindow, public ::testing::WithParamInterface<Link> { };

TEST_P(OneEotDownload, KeepsTheWholeFile)
{
    const Link link = GetParam();
    QTemporaryDir dst;
    const QByteArray data = lrzsz::randomBytes(3072, 37);
    openLogger(link, { "--uly", "own", "--drop-after-eot" }, "ULY \"/DATA01.TXT\"\r", "3072 bytes",
        "DATA01.TXT", data);
    if (HasFatalFailure())
        return;
    choose(Item::DownloadY, { dst.path() });
    ASSERT_TRUE(m_shown);
    // The end texts of the engine and of the polled receiver.
    EXPECT_EQ(waitForEnd(60000), link == Link::Pty ? "Success!" : "Done!");
    EXPECT_EQ(testsupport::readFile(dst.filePath("DATA01.TXT")), data);
    EXPECT_EQ(QDir(dst.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "DATA01.TXT" });
    if (auto* ok = m_shown->findChild<QPushButton*>("OKButton"); ok && ok->isVisible())
        ok->click();
    EXPECT_FALSE(m_window->TransferActive);
}

INSTANTIATE_TEST_SUITE_P(Logger, OneEotDownload, ::testing::Values(Link::Pty, Link::Tcp),
    [](const ::testing::TestParamInfo<Link>& info) { return info.param == Link::Pty ? "pty" : "tcp"; });

// How a download's sender ends, and what the line does afterwards.
enum class Ending {
    Exits, // the sender ends and the line stays
    StaysOpen, // the sender ends, its closing "OO" lost, and keeps the line open
    HangsUp, // the sender ends, its closing "OO" lost, and the line hangs up
    KilledMidFile, // the sender is killed half-way through its second file, big.bin, and the line hangs up
};

struct DownloadEndCase {
    const char* name;
    Link link;
    Item item;
    QString program;
    QStringList args;
    bool existing; // the target folder holds a file of the name sent
    Ending ending;
    QString status; // Info_Status at the end
    const char* errors; // Info_Errors at the end; not looked at when null
    QString stored; // where a.bin went, whole
};

class DownloadEnd : public TransferWindow, public ::testing::WithParamInterface<DownloadEndCase> { };

void PrintTo(const DownloadEndCase& c, std::ostream* os)
{
    *os << c.name;
}

// Download menu items against a sender that ends in different ways: the dialog's end says what happened
// to the file, a file kept beside an existing one is named, and an existing file is never replaced.
TEST_P(DownloadEnd, TheDialogSaysWhatBecameOfTheFile)
{
    const DownloadEndCase& c = GetParam();
    QTemporaryDir src, dst;
    const QByteArray sent = lrzsz::randomBytes(5000, 11);
    testsupport::writeFile(src.filePath("a.bin"), sent);
    const QByteArray big = lrzsz::randomBytes(400000, 12);
    testsupport::writeFile(src.filePath("big.bin"), big);
    const QByteArray older = "an older file of the same name";
    if (c.existing)
        testsupport::writeFile(dst.filePath("a.bin"), older);
    // The sender's closing "OO" is lost, as it often is when the sender ends right after writing it.
    auto finSent = std::make_shared<std::atomic<bool>>(false);
    lrzsz::LrzszPeer::Mangler dropClosingOO = [finSent](lrzsz::Direction dir, std::vector<char>& chunk) {
        static const std::string receiverFin = std::string("**\x18") + "B08"; // our hex ZFIN
        if (dir == lrzsz::Direction::ToPeer) {
            if (std::string(chunk.begin(), chunk.end()).find(receiverFin) != std::string::npos)
                *finSent = true;
        } else if (*finSent) {
            chunk.clear();
        }
    };
    const bool losesOO = c.ending == Ending::StaysOpen || c.ending == Ending::HangsUp;
    openWindow(
        c.link, c.program, c.args, src.path(), losesOO ? dropClosingOO : lrzsz::traceFromEnvironment());
    if (c.ending == Ending::KilledMidFile && c.link == Link::Pty)
        m_peer->holdAt(lrzsz::Direction::ToEngine, sent.size() + big.size() / 2);
    QElapsedTimer took;
    took.start();
    choose(c.item, { dst.path() });
    ASSERT_TRUE(m_shown) << c.name;
    if (c.ending == Ending::HangsUp) {
        EXPECT_GE(m_peer->wait(30000), 0) << c.name << ": the sender did not end";
        m_peer->hangUp();
    } else if (c.ending == Ending::KilledMidFile && c.link == Link::Tcp) {
        // The sender and its end of the socket go at once, once the first file is in and the second has
        // begun (a link that closes between files has lost nothing).
        ASSERT_TRUE(waitFor(
            [] {
                return DownloadF->ReceivedFiles().size() == 1 && DownloadF->TransferPath.endsWith("big.bin");
            },
            60000))
            << c.name << ": the second file never got under way";
        m_socat->kill();
    } else if (c.ending == Ending::KilledMidFile) {
        ASSERT_TRUE(m_peer->waitUntilHeld(60000)) << c.name << ": the file never got half-way";
        m_peer->signal(SIGKILL);
        m_peer->wait(5000);
        m_peer->hangUp();
        m_peer->release();
    }
    // A sender that keeps the line open for a minute must not hold the end up until it lets go.
    EXPECT_EQ(waitForEnd(30000), c.status) << c.name;
    std::fprintf(stderr, "[ measured ] %s: ended after %lld ms\n", c.name, took.elapsed());
    if (c.errors) {
        EXPECT_EQ(DownloadF->Info_Errors->text(), QString(c.errors)) << c.name;
    }
    // The caption says how it ended too, not that it is still downloading.
    EXPECT_FALSE(DownloadF->windowTitle().contains("Downloading")) << DownloadF->windowTitle().toStdString();
    EXPECT_TRUE(DownloadF->windowTitle().contains(": " + c.status.section('\n', 0, 0)))
        << DownloadF->windowTitle().toStdString();
    EXPECT_EQ(testsupport::readFile(dst.filePath(c.stored)), sent)
        << c.name << ": " << c.stored.toStdString();
    EXPECT_FALSE(QFile::exists(dst.filePath("big.bin"))) << c.name << ": an unfinished file was kept";
    if (c.existing) {
        EXPECT_EQ(testsupport::readFile(dst.filePath("a.bin")), older)
            << c.name << ": the older file was replaced";
    }
    if (auto* ok = m_shown->findChild<QPushButton*>("OKButton"); ok && ok->isVisible())
        ok->click();
    EXPECT_FALSE(m_window->TransferActive) << c.name;
}

const QString keptNote = "\n\"a.bin\" kept, new file saved as \"a-1.bin\"";
const DownloadEndCase downloadEndCases[] = {
    { "tcp ymodem into a folder holding the name", Link::Tcp, Item::DownloadY, "sb", { "-k", "a.bin" }, true,
        Ending::Exits, "Done!" + keptNote, nullptr, "a-1.bin" },
    { "pty ymodem into a folder holding the name", Link::Pty, Item::DownloadY, "sb", { "-k", "a.bin" }, true,
        Ending::Exits, "Success!" + keptNote, nullptr, "a-1.bin" },
    { "pty zmodem into a folder holding the name", Link::Pty, Item::DownloadZ, "sz", { "-b", "a.bin" }, true,
        Ending::Exits, "Success!" + keptNote, nullptr, "a-1.bin" },
    { "pty zmodem from a sender that keeps the line open", Link::Pty, Item::DownloadZ, "sh",
        { "-c", "sz -b a.bin; exec sleep 60" }, false, Ending::StaysOpen, "Success!", "", "a.bin" },
    { "pty zmodem from a sender that hangs up after the file", Link::Pty, Item::DownloadZ, "sz",
        { "-b", "a.bin" }, false, Ending::HangsUp, "Success!", "", "a.bin" },
    { "pty zmodem from a sender killed mid-file", Link::Pty, Item::DownloadZ, "sz",
        { "-b", "a.bin", "big.bin" }, false, Ending::KilledMidFile, "ERROR!\nReceived whole: \"a.bin\"",
        "Link Lost!", "a.bin" },
    { "pty ymodem from a sender killed mid-file", Link::Pty, Item::DownloadY, "sb",
        { "-k", "a.bin", "big.bin" }, false, Ending::KilledMidFile, "ERROR!\nReceived whole: \"a.bin\"",
        "Link Lost!", "a.bin" },
    { "tcp ymodem from a sender whose link goes mid-file", Link::Tcp, Item::DownloadY, "sb",
        { "-k", "a.bin", "big.bin" }, false, Ending::KilledMidFile, "ERROR!\nReceived whole: \"a.bin\"",
        "Link Lost!", "a.bin" },
};
INSTANTIATE_TEST_SUITE_P(Lrzsz, DownloadEnd, ::testing::ValuesIn(downloadEndCases));

// An XMODEM download onto a file the user agreed to replace that breaks off half-way, because its sender
// goes or because the disk takes no more: the old file stays byte for byte, nothing of the new one is
// left, and a failed write names the file and the system's reason.
struct ReplacingCase {
    const char* name;
    Link link;
    bool diskFull; // the file may grow no further than half the data; otherwise the sender goes
    QString status;
};

void PrintTo(const ReplacingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Files this process writes stop growing at `bytes` while it lives, as on a disk that is full.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_oldSignal)(int) = SIG_DFL;
};

class ReplacingDownload : public TransferWindow, public ::testing::WithParamInterface<ReplacingCase> { };

TEST_P(ReplacingDownload, ThatBreaksOffLeavesTheOldFileAsItWas)
{
    const ReplacingCase& c = GetParam();
    QTemporaryDir src, dst;
    const QByteArray big = lrzsz::randomBytes(400000, 13);
    testsupport::writeFile(src.filePath("big.bin"), big);
    const QString target = dst.filePath("x.bin");
    const QByteArray older = lrzsz::randomBytes(70000, 14);
    testsupport::writeFile(target, older);
    openWindow(c.link, "sx", { "-k", "big.bin" }, src.path());
    std::unique_ptr<FileSizeLimit> full;
    if (c.diskFull) {
        full = std::make_unique<FileSizeLimit>(big.size() / 2);
        // The session log is on the same full disk: that it stops is said, and is no fault here.
        m_window->setErrorReport([](const QString& text) {
            if (!text.startsWith("Logging stopped:"))
                ADD_FAILURE() << text.toStdString();
        });
    }
    else if (c.link == Link::Pty)
        m_peer->holdAt(lrzsz::Direction::ToEngine, big.size() / 2);
    choose(Item::DownloadX, { target });
    ASSERT_TRUE(m_shown) << c.name;
    if (!c.diskFull && c.link == Link::Pty) {
        ASSERT_TRUE(m_peer->waitUntilHeld(60000)) << c.name << ": the file never got half-way";
        m_peer->signal(SIGKILL);
        m_peer->wait(5000);
        m_peer->hangUp();
        m_peer->release();
    } else if (!c.diskFull) {
        ASSERT_TRUE(waitFor([] { return DownloadF->Info_ByteCount->text().toLongLong() > 100000; }, 60000))
            << c.name << ": the file never got under way";
        m_socat->kill();
    }
    EXPECT_EQ(waitForEnd(60000), c.status) << c.name;
    full.reset();
    EXPECT_TRUE(testsupport::readFile(target) == older) << c.name << ": the old file was not kept as it was";
    EXPECT_EQ(QDir(dst.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "x.bin" }) << c.name;
    m_shown->findChild<QPushButton*>("OKButton")->click();
    EXPECT_FALSE(m_window->TransferActive) << c.name;
}

const QString fileTooLarge
    = "ERROR!\n\"x.bin\" could not be written: File too large. The file of that name is kept as it was.";
const ReplacingCase replacingCases[] = {
    { "pty, the sender goes", Link::Pty, false, "ERROR!" },
    { "tcp, the sender goes", Link::Tcp, false, "ERROR!" },
    { "pty, the disk takes no more", Link::Pty, true, fileTooLarge },
    { "tcp, the disk takes no more", Link::Tcp, true, fileTooLarge },
};
INSTANTIATE_TEST_SUITE_P(
    Lrzsz, ReplacingDownload, ::testing::ValuesIn(replacingCases), testsupport::CaseName());

// The lines the download dialog adds to its status at the end (a file kept beside an existing one, a
// short file, a file the disk took no more of) show whole on a 1024x768 screen: the dialog grows, and
// a line longer than the screen allows wraps at words. The test runs again in a process of its own on a
// screen of that size.
struct StatusLineCase {
    const char* name;
    QStringList options; // the logger's
    bool existing; // the target folder holds a file of the name sent
    rlim_t fileLimit; // files of this process stop growing here; 0: no limit
    const char* says; // in the status
};

void PrintTo(const StatusLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadStatusLines : public LoggerWindow, public ::testing::WithParamInterface<StatusLineCase> { };

TEST_P(DownloadStatusLines, ShowWholeOnASmallScreen)
{
    const QString screenSize = "1024x768";
    if (qEnvironmentVariable("CORVANITE_TEST_SCREEN") != screenSize) {
        QTemporaryDir config;
        const QString json = config.filePath("screen.json");
        testsupport::writeFile(json,
            R"({ "screens": [ { "name": "small", "x": 0, "y": 0, "width": 1024, "height": 768,
                 "logicalDpi": 96 } ] })");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + json);
        env.insert("CORVANITE_TEST_SCREEN", screenSize);
        // The child runs this one test whole: a shard of a sharded run must not pass on to it.
        env.remove("GTEST_SHARD_INDEX");
        env.remove("GTEST_TOTAL_SHARDS");
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name()) });
        ASSERT_TRUE(child.waitForFinished(180000));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry().size(), QSize(1024, 768));
    const StatusLineCase& c = GetParam();
    QTemporaryDir dst;
    const QString name = "Survey of the north meadow station 4 raw samples of December 2026.TXT";
    if (c.existing)
        testsupport::writeFile(dst.filePath(name), "an older file of the same name");
    openLogger(Link::Tcp, QStringList { "--uly", "own" } + c.options, "ULY \"/" + name.toLatin1() + "\"\r",
        "300000 bytes", name, lrzsz::randomBytes(300000, 51));
    if (HasFatalFailure())
        return;
    std::unique_ptr<FileSizeLimit> limit;
    if (c.fileLimit > 0) {
        limit = std::make_unique<FileSizeLimit>(c.fileLimit);
        // The session log is on the same full disk: that it stops is said, and is no fault here.
        m_window->setErrorReport([](const QString& text) {
            if (!text.startsWith("Logging stopped:"))
                ADD_FAILURE() << text.toStdString();
        });
    }
    choose(Item::DownloadY, { dst.path() });
    ASSERT_TRUE(m_shown);
    const QString status = waitForEnd(60000);
    limit.reset();
    EXPECT_TRUE(status.contains(c.says)) << status.toStdString();
    // The text as the label lays it out in its own width takes no more room than the label has, the
    // label lies inside the dialog, and the dialog on the screen.
    const QLabel* label = DownloadF->Info_Status;
    const QRect inside = label->contentsRect();
    const QRect needed = label->fontMetrics().boundingRect(
        QRect(0, 0, inside.width(), 100000), Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.width(), inside.width()) << status.toStdString();
    EXPECT_LE(needed.height(), inside.height()) << status.toStdString();
    EXPECT_TRUE(DownloadF->rect().contains(QRect(label->mapTo(DownloadF, QPoint()), label->size())));
    EXPECT_TRUE(screen->availableGeometry().contains(DownloadF->frameGeometry()))
        << DownloadF->frameGeometry().width() << "x" << DownloadF->frameGeometry().height();
    if (auto* ok = m_shown->findChild<QPushButton*>("OKButton"); ok && ok->isVisible())
        ok->click();
}

INSTANTIATE_TEST_SUITE_P(Logger, DownloadStatusLines,
    ::testing::Values(StatusLineCase { "an existing file kept", {}, true, 0, "kept, new file saved as" },
        StatusLineCase { "a short file", { "--send-blocks", "1" }, false, 0, "bytes announced arrived" },
        StatusLineCase { "a full disk", {}, false, 100000, "could not be written" }),
    testsupport::CaseName());

struct LostLinkCase {
    const char* name;
    Link link;
    bool beforeStart; // the link is down already when the upload is chosen
};

class UploadLinkLost : public TransferWindow, public ::testing::WithParamInterface<LostLinkCase> { };

void PrintTo(const LostLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

// A link that goes under an upload (the socket closed, the port's device gone), or was down already,
// ends it at once as a lost link, not after a minute as a time-out.
TEST_P(UploadLinkLost, EndsAtOnceAsALostLink)
{
    const LostLinkCase& c = GetParam();
    QTemporaryDir src, dst;
    const QString file = src.filePath("big.bin");
    testsupport::writeFile(file, lrzsz::randomBytes(1000000, 41));
    openWindow(c.link, "rb", { "-y" }, dst.path());
    if (c.beforeStart) {
        m_socat->kill();
        ASSERT_TRUE(waitFor([this] { return !m_window->TCPConnected; }, 10000)) << c.name;
    }
    choose(Item::UploadY, { file });
    if (!c.beforeStart) {
        auto* progress = m_shown->findChild<QProgressBar*>("UploadProgress");
        ASSERT_TRUE(waitFor([progress] { return progress->value() > 0; }, 60000)) << c.name;
        if (c.link == Link::Tcp)
            m_socat->kill();
        else
            m_peer->hangUp();
    }
    EXPECT_EQ(waitForEnd(30000), "ERROR!") << c.name;
    EXPECT_EQ(m_shown->findChild<QLabel*>("Info_Errors")->text(), "Link Lost!") << c.name;
    if (auto* ok = m_shown->findChild<QPushButton*>("OKButton"); ok && ok->isVisible())
        ok->click();
    EXPECT_FALSE(m_window->TransferActive) << c.name;
    EXPECT_FALSE(m_window->UploadRxActive) << c.name;
}

const LostLinkCase lostLinkCases[] = {
    { "tcp link closed mid-file", Link::Tcp, false },
    { "pty whose device goes mid-file", Link::Pty, false },
    { "tcp entry not connected when the upload is chosen", Link::Tcp, true },
};
INSTANTIATE_TEST_SUITE_P(Lrzsz, UploadLinkLost, ::testing::ValuesIn(lostLinkCases));

// An upload from the menu to this program's own polled receiver at the far end of the line, which
// closes (the socket, or the pseudo-terminal's master) once the receiver has had the sender's EOT number
// `eots`; the receiver's answer to that EOT is lost with the link. The dialog says "Success!" only when
// the receiver kept the file. This receiver keeps a file whose link closed behind an EOT, but NAKs a
// first XMODEM EOT on a quiet line, which tells the sender that a later silence is no end: the sender
// then says so, though the file arrived.
struct OwnReceiverCase {
    const char* name;
    Link link;
    Item item;
    int eots;
    polled::Outcome received;
};

class UploadToOwnReceiver : public TransferWindow, public ::testing::WithParamInterface<OwnReceiverCase> {
protected:
    void TearDown() override
    {
        m_ticker.stop();
        m_notifier.reset();
        TransferWindow::TearDown();
        m_socket.reset();
        m_pty.reset();
    }

    // The far end's bytes toward the window.
    void toWindow(const char* data, int count)
    {
        if (m_closed)
            return;
        if (m_pty)
            m_pty->write(QByteArray(data, count));
        else if (m_socket)
            m_socket->write(data, count);
    }
    // Each read whole to the receiver, until the EOT the line closes behind.
    void fromWindow(const QByteArray& read, int eots)
    {
        for (const char ch : read) {
            if (m_closed)
                return;
            const bool eot = uint8_t(ch) == polled::EOT && m_rx.RxState == PolledReceiver::RxReceiving
                && m_rx.PacketIndex == PolledReceiver::PacketIdle;
            if (eot && ++m_eots == eots) {
                m_closed = true;
                m_rx.onByte(uint8_t(ch));
                if (m_pty) {
                    m_notifier->setEnabled(false);
                    m_pty->closeMaster();
                } else {
                    m_socket->abort();
                }
                m_rx.linkLost();
                return;
            }
            if (m_rx.onByte(uint8_t(ch)))
                return;
        }
    }

    std::unique_ptr<testsupport::PtyPair> m_pty;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_socket;
    PolledReceiver m_rx;
    QTimer m_ticker;
    int m_eots = 0;
    bool m_closed = false;
};

TEST_P(UploadToOwnReceiver, SaysSuccessOnlyForAFileTheReceiverKept)
{
    const OwnReceiverCase& c = GetParam();
    QTemporaryDir src, dst;
    const QString file = src.filePath("up.bin");
    const QByteArray data = lrzsz::randomBytes(3000, 43);
    testsupport::writeFile(file, data);
    ConnectStruct e;
    e.PortPresent = true;
    e.DataBits = 8;
    e.DisplayName = "Test line";
    if (c.link == Link::Pty) {
        m_pty = std::make_unique<testsupport::PtyPair>();
        qputenv("CORVANITE_EXTRA_PORTS", m_pty->slavePath().toLocal8Bit());
        e.Port = PortMap::shared().comNumberFor(m_pty->slavePath());
        e.BaudRate = 115200;
    } else {
        qputenv("CORVANITE_EXTRA_PORTS", QByteArray());
        ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        e.IPAddress = "127.0.0.1";
        e.Port = m_server.serverPort();
    }
    ::Setup.DataDirectory = m_folder.dataDirectory();
    m_folder.seedIni(LoopbackIni);
    m_window = std::make_unique<TMainF>();
    MainF = m_window.get();
    m_window->setErrorReport([](const QString& text) { ADD_FAILURE() << text.toStdString(); });
    useOnlyEntry(e);
    m_window->UpdateComPortSelection();
    if (c.link == Link::Pty) {
        ASSERT_TRUE(m_window->SerialPortOpened);
        m_notifier = std::make_unique<QSocketNotifier>(m_pty->master(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, &c] {
            char buf[4096];
            const ssize_t n = m_pty ? ::read(m_pty->master(), buf, sizeof buf) : -1;
            if (n > 0)
                fromWindow(QByteArray(buf, int(n)), c.eots);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                m_notifier->setEnabled(false);
        });
    } else {
        ASSERT_TRUE(waitFor([this] { return m_server.hasPendingConnections(); }, 10000));
        m_socket.reset(m_server.nextPendingConnection());
        m_socket->setParent(nullptr);
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this, &c] {
            if (!m_closed)
                fromWindow(m_socket->readAll(), c.eots);
        });
        ASSERT_TRUE(waitFor([this] { return m_window->TCPConnected; }, 10000));
    }
    PolledReceiver::Events ev;
    std::optional<polled::Outcome> received;
    ev.send = [this](const char* d, int n) { toWindow(d, n); };
    ev.finished = [&received](polled::Outcome o) { received = o; };
    m_rx.setEvents(ev);
    const bool x = c.item == Item::UploadX;
    m_rx.start(x ? PolledReceiver::XModem : PolledReceiver::YModem, x ? dst.filePath("up.bin") : dst.path());
    QObject::connect(&m_ticker, &QTimer::timeout, [this] { m_rx.tick(); });
    m_ticker.start(polled::TickMs);

    choose(c.item, { file });
    ASSERT_TRUE(m_shown) << c.name;
    const QString status = waitForEnd(60000);
    ASSERT_TRUE(received) << c.name;
    EXPECT_EQ(*received, c.received) << c.name;
    const bool kept = QFile::exists(dst.filePath("up.bin"));
    EXPECT_EQ(kept, c.received == polled::Outcome::Success) << c.name;
    if (kept) {
        EXPECT_EQ(testsupport::readFile(dst.filePath("up.bin")).left(data.size()), data) << c.name;
    }
    EXPECT_EQ(status, "ERROR!") << c.name << ": the receiver's answer to the last EOT never came";
    EXPECT_EQ(m_shown->findChild<QLabel*>("Info_Errors")->text(), "End Not Confirmed!") << c.name;
    m_shown->findChild<QPushButton*>("OKButton")->click();
    EXPECT_FALSE(m_window->TransferActive) << c.name;
    EXPECT_FALSE(m_window->UploadRxActive) << c.name;
}

const OwnReceiverCase ownReceiverCases[] = {
    { "tcp xmodem closed after EOT 2", Link::Tcp, Item::UploadX, 2, polled::Outcome::Success },
    { "tcp xmodem closed after EOT 3", Link::Tcp, Item::UploadX, 3, polled::Outcome::Success },
    { "pty xmodem hung up after EOT 2", Link::Pty, Item::UploadX, 2, polled::Outcome::Success },
    { "pty xmodem hung up after EOT 3", Link::Pty, Item::UploadX, 3, polled::Outcome::Success },
    { "tcp ymodem closed after its EOT", Link::Tcp, Item::UploadY, 1, polled::Outcome::Success },
    { "pty ymodem hung up after its EOT", Link::Pty, Item::UploadY, 1, polled::Outcome::Success },
};
INSTANTIATE_TEST_SUITE_P(
    Polled, UploadToOwnReceiver, ::testing::ValuesIn(ownReceiverCases), testsupport::CaseName());

// A loopback listener that lets no connection in yet: its one backlog place is held by a client of the
// test's own, so the window's connect goes unanswered (its system tries again a little later) until the
// test frees the place.
class LateListener {
public:
    LateListener()
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            m_port = 0;
    }
    ~LateListener()
    {
        for (int fd : { m_listener, m_filler })
            if (fd >= 0)
                ::close(fd);
    }
    LateListener(const LateListener&) = delete;
    LateListener& operator=(const LateListener&) = delete;

    quint16 port() const { return m_port; }
    // Frees the place and takes the window's connection once it comes (events run meanwhile); the
    // socket's descriptor, or -1.
    int acceptWindow(int ms)
    {
        const int filler = ::accept(m_listener, nullptr, nullptr);
        if (filler >= 0)
            ::close(filler);
        ::close(std::exchange(m_filler, -1));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            pollfd p { m_listener, POLLIN, 0 };
            if (::poll(&p, 1, 0) == 1)
                return ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            lrzsz::pumpEventsFor(10);
        }
        return -1;
    }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

struct ConnectingCase {
    const char* name;
    Item item;
    bool accepted; // the listener lets the window in (after the transfer was chosen), or never does
    QString status;
    QString errors;
};

class TransferWhileConnecting : public TransferWindow,
                                public ::testing::WithParamInterface<ConnectingCase> { };

// A transfer chosen while the TCP link is still connecting waits for the connection, and then runs (the
// receiver's first 'C' goes out only once it can arrive); a connection that never comes ends it after
// the wait's own limit.
TEST_P(TransferWhileConnecting, WaitsForTheLink)
{
    const ConnectingCase& c = GetParam();
    QTemporaryDir src, dst;
    const QString file = src.filePath("f.bin");
    const QByteArray data = lrzsz::randomBytes(3000, 47);
    testsupport::writeFile(file, data);
    LateListener listener;
    ASSERT_NE(listener.port(), 0);
    qputenv("CORVANITE_EXTRA_PORTS", QByteArray());
    ::Setup.DataDirectory = m_folder.dataDirectory();
    m_folder.seedIni(LoopbackIni);
    m_window = std::make_unique<TMainF>();
    MainF = m_window.get();
    m_window->setErrorReport([](const QString& text) { ADD_FAILURE() << text.toStdString(); });
    ConnectStruct e;
    e.PortPresent = true;
    e.DataBits = 8;
    e.DisplayName = "Late";
    e.IPAddress = "127.0.0.1";
    e.Port = listener.port();
    useOnlyEntry(e);
    m_window->UpdateComPortSelection();
    ASSERT_TRUE(m_window->linkConnecting());
    const bool upload = c.item == Item::UploadX;
    choose(c.item, { upload ? file : dst.filePath("f.bin") });
    ASSERT_TRUE(m_shown) << c.name;
    // Half a second on, the transfer still waits.
    waitFor([] { return false; }, 500);
    EXPECT_FALSE(m_shown->findChild<QPushButton*>("OKButton")->isVisible()) << c.name;
    QTcpSocket far;
    QByteArray first; // the far end's first bytes from the window
    PolledSender tx;
    PolledReceiver rx;
    QTimer ticker;
    if (c.accepted) {
        const int fd = listener.acceptWindow(20000);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_TRUE(far.setSocketDescriptor(fd)) << c.name;
        const auto write = [&far](const char* d, int n) { far.write(d, n); };
        PolledSender::Events se;
        se.send = write;
        tx.setEvents(se);
        PolledReceiver::Events re;
        re.send = write;
        rx.setEvents(re);
        if (upload)
            rx.start(PolledReceiver::XModem, dst.filePath("f.bin"));
        else
            ASSERT_TRUE(tx.start(PolledSender::XModem1K, { file }));
        QObject::connect(&far, &QTcpSocket::readyRead, [&] {
            const QByteArray read = far.readAll();
            if (first.isEmpty())
                first = read.left(2);
            if (upload)
                polledwire::feedRead(rx, read);
            else
                polledwire::feedRead(tx, read);
        });
        QObject::connect(&ticker, &QTimer::timeout, [&] { upload ? rx.tick() : tx.tick(); });
        ticker.start(polled::TickMs);
    }
    EXPECT_EQ(waitForEnd(60000), c.status) << c.name;
    EXPECT_EQ(m_shown->findChild<QLabel*>("Info_Errors")->text(), c.errors) << c.name;
    if (c.accepted) {
        EXPECT_EQ(testsupport::readFile(dst.filePath("f.bin")).left(data.size()), data) << c.name;
        if (!upload) {
            EXPECT_EQ(first, "CK") << c.name << ": the receiver's prompt was lost";
        }
    }
    ticker.stop();
    m_shown->findChild<QPushButton*>("OKButton")->click();
    EXPECT_FALSE(m_window->TransferActive) << c.name;
}

const ConnectingCase connectingCases[] = {
    { "xmodem upload, the link connects late", Item::UploadX, true, "Success!", "" },
    { "xmodem download, the link connects late", Item::DownloadX, true, "Done!", "0" },
    { "xmodem upload, the link never connects", Item::UploadX, false, "ERROR!", "Link Lost!" },
};
INSTANTIATE_TEST_SUITE_P(
    Polled, TransferWhileConnecting, ::testing::ValuesIn(connectingCases), testsupport::CaseName());

TEST_F(TransferWindow, AReceiverThatNaksEveryBlockEndsTheUploadAfterTenErrors)
{
    QTemporaryDir src, dst;
    const QString file = src.filePath("f.bin");
    testsupport::writeFile(file, lrzsz::randomBytes(3000, 31));
    // rx takes each block, but every ACK of its reaches the program as a NAK.
    const auto nakForAck = [](lrzsz::Direction d, std::vector<char>& b) {
        if (d == lrzsz::Direction::ToEngine)
            std::replace(b.begin(), b.end(), char(0x06), char(0x15));
    };
    openWindow(Link::Pty, "rx", { "-c", "out.bin" }, dst.path(), nakForAck);
    choose(Item::UploadX, { file });
    EXPECT_EQ(waitForEnd(60000), "ERROR!");
    EXPECT_EQ(m_shown->findChild<QLabel*>("Info_Errors")->text(), "Too Many Errors!");
    // Block 1 went out once and was sent again nine times; then the cancel sequence, and nothing more.
    EXPECT_LE(m_peer->bytesToPeer(), 10 * PolledSender::PacketSize + 4);
    m_shown->findChild<QPushButton*>("OKButton")->click();
    EXPECT_FALSE(m_window->TransferActive);
    EXPECT_FALSE(m_window->UploadRxActive);
}

// The polled sender and receiver started by other windows, without a dialog.
class RecordingFirmwareView : public FirmwareUploadView {
public:
    void SetStatusText(const QString& text) override { status = text; }
    void SetInfoText(const QString& text) override { info = text; }
    void SetProgress(int maximum, int position) override { progress = { maximum, position }; }
    void Done(bool ok) override
    {
        done = true;
        doneOk = ok;
    }
    QString status, info;
    std::pair<int, int> progress;
    bool done = false;
    bool doneOk = false;
};

TEST_F(TransferWindow, ExplorerAndFirmwareModesReportToTheirCallers)
{
    QTemporaryDir src, dst;
    const QString file = src.filePath("FXP_V107.HEX");
    testsupport::writeFile(file, lrzsz::randomBytes(70000, 3));
    openWindow(Link::Pty, "rb", { "-y", "-u" }, dst.path());

    // The device session stores a file on the logger.
    m_peer->start("rb", { "-y", "-u" }, dst.path());
    UploadF->StartWithoutDialog(file);
    ASSERT_TRUE(waitFor([this] { return m_window->DeviceTransferDone; }, 60000));
    EXPECT_TRUE(m_window->DeviceTransferOk);
    EXPECT_EQ(m_window->TransferInfo2->text(), "Success!");
    EXPECT_EQ(m_window->TransferProgress->value(), m_window->TransferProgress->maximum());
    EXPECT_FALSE(m_window->UploadRxActive);
    EXPECT_EQ(testsupport::readFile(dst.filePath("FXP_V107.HEX")), testsupport::readFile(file));
    EXPECT_EQ(m_peer->waitBatchReceiver(20000), 0);
    m_window->TransferActive = false; // as the device session does at the end

    // The firmware dialog sends an image.
    QFile::remove(dst.filePath("FXP_V107.HEX"));
    RecordingFirmwareView view;
    m_peer->start("rb", { "-y", "-u" }, dst.path());
    UploadF->StartWithoutDialog(file, &view);
    ASSERT_TRUE(waitFor([&view] { return view.done; }, 60000));
    EXPECT_TRUE(view.doneOk);
    EXPECT_EQ(view.status, "Success!");
    EXPECT_EQ(view.progress.first, 70000);
    EXPECT_EQ(view.progress.second, 70000);
    EXPECT_EQ(testsupport::readFile(dst.filePath("FXP_V107.HEX")), testsupport::readFile(file));

    // A firmware file that cannot be opened is reported as a failure, not as a new version.
    RecordingFirmwareView missing;
    UploadF->StartWithoutDialog(src.filePath("gone.hex"), &missing);
    EXPECT_TRUE(missing.done);
    EXPECT_FALSE(missing.doneOk);
    EXPECT_EQ(missing.info, "Can't open file!");
}

TEST_F(TransferWindow, BackgroundReceiverTakesTheLoggersFilesOverTcp)
{
    QTemporaryDir src, dst;
    testsupport::writeFile(src.filePath("Log01.bin"), lrzsz::randomBytes(5000, 4));
    openWindow(Link::Tcp, "sb", { "-k", "Log01.bin" }, src.path());
    DownloadF->StartBackground(dst.path());
    ASSERT_TRUE(waitFor([this] { return m_window->DeviceTransferDone; }, 60000));
    EXPECT_TRUE(m_window->DeviceTransferOk);
    EXPECT_FALSE(m_window->TCPDownloadActive);
    EXPECT_EQ(DownloadF->ReceivedFiles(), QStringList { QDir(dst.path()).filePath("Log01.bin") });
    EXPECT_EQ(
        testsupport::readFile(dst.filePath("Log01.bin")), testsupport::readFile(src.filePath("Log01.bin")));
}

// Cancels from either side and a closed dialog: never a success, and the window gets back to rest.
TEST_F(TransferWindow, CancelFromTheDialogEndsTheUploadOnBothSides)
{
    QTemporaryDir src, dst;
    testsupport::writeFile(src.filePath("big.bin"), lrzsz::randomBytes(4 * 1024 * 1024, 5));
    openWindow(Link::Pty, "rb", { "-y" }, dst.path());
    choose(Item::UploadY, { src.filePath("big.bin") });
    ASSERT_TRUE(waitFor([this] { return m_peer->bytesToPeer() > 100000; }, 30000));
    m_shown->findChild<QPushButton*>("CancelButton")->click();
    EXPECT_FALSE(m_shown->isVisible());
    EXPECT_NE(m_peer->wait(30000), 0);
    // The sender tells the receiver for a few seconds more; then the link is the terminal's again.
    EXPECT_TRUE(waitFor([this] { return !m_window->TransferActive; }, 20000));
    EXPECT_FALSE(m_window->UploadRxActive);
}

TEST_F(TransferWindow, AReceiverThatIsStoppedEndsTheUploadWithAnError)
{
    QTemporaryDir src, dst;
    testsupport::writeFile(src.filePath("big.bin"), lrzsz::randomBytes(4 * 1024 * 1024, 6));
    openWindow(Link::Pty, "rb", { "-y" }, dst.path());
    choose(Item::UploadY, { src.filePath("big.bin") });
    ASSERT_TRUE(waitFor([this] { return m_peer->bytesToPeer() > 100000; }, 30000));
    // Once data flows, a short silence is enough to notice a receiver that has gone.
    UploadF->setSilenceLimit(50);
    m_peer->signal(SIGINT);
    // Its cancel ends the upload with the reason. A cancel lost with the dying program, or behind an ACK
    // in the same read (the rest of a read the sender acted on is not passed in), leaves the sender to
    // give up after its silence limit.
    ASSERT_TRUE(waitFor([this] { return UploadF->OKButton->isVisible(); }, 60000));
    EXPECT_EQ(UploadF->Info_Status->text(), "ERROR!");
    EXPECT_TRUE(
        UploadF->Info_Errors->text() == "Remote Cancel!" || UploadF->Info_Errors->text() == "Timeout!")
        << UploadF->Info_Errors->text().toStdString();
    UploadF->OKButton->click();
    EXPECT_FALSE(m_window->TransferActive);
    EXPECT_FALSE(m_window->UploadRxActive);
}

TEST_F(TransferWindow, ClosingTheDownloadDialogCancelsAPolledDownload)
{
    QTemporaryDir src, dst;
    testsupport::writeFile(src.filePath("big.bin"), lrzsz::randomBytes(4 * 1024 * 1024, 7));
    openWindow(Link::Tcp, "sb", { "-k", "big.bin" }, src.path());
    choose(Item::DownloadY, { dst.path() });
    ASSERT_TRUE(waitFor([] { return DownloadF->Info_ByteCount->text().toLongLong() > 100000; }, 60000));
    m_shown->close(); // the window's close box
    EXPECT_FALSE(m_window->TransferActive);
    EXPECT_FALSE(m_window->TCPDownloadActive);
    EXPECT_FALSE(QFile::exists(dst.filePath("big.bin")));
    // The sender got the cancel and ended.
    EXPECT_TRUE(waitFor([this] { return m_socat->state() == QProcess::NotRunning; }, 30000));
}

// A line that damages bytes on their way to the receiver: blocks are sent again until they arrive.
TEST_F(TransferWindow, DamagedBlocksAreSentAgain)
{
    QTemporaryDir src, dst;
    testsupport::writeFile(src.filePath("f.bin"), lrzsz::randomBytes(100000, 8));
    std::atomic<int> chunks { 0 };
    openWindow(Link::Pty, "rb", { "-y" }, dst.path(), [&chunks](lrzsz::Direction d, std::vector<char>& b) {
        if (d == lrzsz::Direction::ToPeer && b.size() > 500 && ++chunks % 20 == 0)
            b[b.size() / 2] = char(b[b.size() / 2] ^ 0x40);
    });
    choose(Item::UploadY, { src.filePath("f.bin") });
    EXPECT_EQ(waitForEnd(120000), "Success!");
    EXPECT_EQ(testsupport::readFile(dst.filePath("f.bin")), testsupport::readFile(src.filePath("f.bin")));
    EXPECT_GT(chunks.load(), 20);
}

// The menus without a peer: what each item asks, where it starts, and what it hands the dialog.
class TransferMenus : public TransferWindow {
protected:
    void SetUp() override
    {
        qputenv("CORVANITE_EXTRA_PORTS", "");
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(LoopbackIni);
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([](const QString&) {});
        ::Setup.DownloadDirectory.clear();
        ::Setup.DefaultDownloadDirectory = m_dir.filePath("default-download");
        ::Setup.UploadDirectory.clear();
        ::Setup.TransferDirectory = m_dir.filePath("transfer");
        TMainF::TransferChooser chooser;
        chooser.saveFile = [this](const QString& title, const QString& folder) {
            m_asked << title + " @ " + folder;
            return m_answer.value(0);
        };
        chooser.pickFolder = chooser.saveFile;
        chooser.openFiles = [this](const QString& title, const QString& folder, bool several) {
            m_asked << title + " @ " + folder + (several ? " (several)" : "");
            return m_answer;
        };
        chooser.showModal = [this](QDialog* dialog) { m_shownName = dialog->objectName(); };
        m_window->setTransferChooser(chooser);
    }

    QTemporaryDir m_dir;
    QStringList m_answer;
    QStringList m_asked;
    QString m_shownName;
};

TEST_F(TransferMenus, CancelChangesNothingButTheStartFolderFallsBackOnFirstUse)
{
    m_window->DownloadYModem->trigger();
    m_window->UploadXModem->trigger();
    EXPECT_EQ(m_asked,
        (QStringList { "YModem Download Directory @ " + m_dir.filePath("default-download"),
            "XModem 1K Upload @ " + m_dir.filePath("transfer") }));
    EXPECT_TRUE(m_shownName.isEmpty());
    EXPECT_EQ(m_window->LastDownloadFolder, m_dir.filePath("default-download"));
    EXPECT_EQ(m_window->LastUploadFolder, m_dir.filePath("transfer"));
}

TEST_F(TransferMenus, ChoicesReachTheDialogsAndTheNextStartFolder)
{
    // An XMODEM download onto an existing file: the user confirmed the overwrite, and the old file
    // stays until the new one is whole.
    const QString target = m_dir.filePath("old.bin");
    testsupport::writeFile(target, "old");
    m_answer = { target };
    m_window->DownloadXModem1K->trigger();
    EXPECT_EQ(m_shownName, "DownloadF");
    EXPECT_EQ(testsupport::readFile(target), "old");
    EXPECT_EQ(DownloadF->TransferPath, target);
    EXPECT_EQ(DownloadF->TransferProtocol, 0);
    EXPECT_EQ(m_window->LastDownloadFolder, m_dir.path());

    m_answer = { m_dir.filePath("a.bin") };
    m_window->UploadYModem->trigger();
    EXPECT_EQ(m_shownName, "UploadF");
    EXPECT_EQ(UploadF->TransferPath, m_answer[0]);
    EXPECT_TRUE(UploadF->FileList.isEmpty());
    EXPECT_EQ(UploadF->TransferProtocol, 1);

    m_answer = { m_dir.filePath("sub/a"), m_dir.filePath("sub/b"), m_dir.filePath("sub/c") };
    m_window->UploadYModem->trigger();
    EXPECT_EQ(UploadF->FileList, m_answer);
    EXPECT_EQ(m_window->LastUploadFolder, m_dir.filePath("sub"));
    EXPECT_EQ(m_asked.last(), "YModem Upload @ " + m_dir.path() + " (several)");
}

TEST_F(TransferMenus, ZmodemItemsAreGreyOnATcpLinkAndNoSecondTransferStarts)
{
    m_window->UpdateComPortSelection();
    EXPECT_TRUE(m_window->IPConnection);
    EXPECT_FALSE(m_window->DownloadZModem->isEnabled());
    EXPECT_FALSE(m_window->UploadZModem->isEnabled());
    // While a transfer runs, a menu item starts nothing that would take over its bytes.
    m_window->TransferActive = true;
    m_answer = { m_dir.filePath("a.bin") };
    m_window->UploadYModem->trigger();
    EXPECT_TRUE(m_asked.isEmpty());
    EXPECT_TRUE(m_shownName.isEmpty());
}

} // namespace
