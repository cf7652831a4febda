// The main window's raw transfers: text files line by line and binary files piece by piece straight
// onto the link (not logged, echoed in the terminal), and the capture of every received byte into a
// file. An upload runs as a job the event loop pumps one line or piece at a time; on a serial link it
// lets the line drain every few thousand bytes; on either link it waits while the port or the socket
// takes nothing more, and on TCP while the socket holds more than a little unsent. An upload belongs to
// the link it began on: a change to another port or server ends it before anything reaches the new one.
#include "main/Main.h"
#include "platform/RegularFile.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "setup/Setup.h"
#include "transfer/RawUpload.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

const QString TextFilter = QStringLiteral("Text Files (*.txt);;All Files (*)");
const QString AllFilesFilter = QStringLiteral("All Files (*)");
// The terminal keeps about this much text while an upload echoes into it.
constexpr qint64 EchoKeep = 40000;
// A TCP upload writes more only while the socket holds at most this much unsent, so its end and a stop
// come when the bytes have gone, not while megabytes still wait in the socket.
constexpr qint64 TcpUnsentHold = 64 * 1024;

} // namespace

void TMainF::connectRawTransfers()
{
    m_transferChooser.rawFiles = [this](const QString& title, const QString& folder, const QString& filter) {
        QFileDialog dialog(this, title, folder, filter);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        if (filter == TextFilter)
            dialog.setDefaultSuffix("txt");
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    m_transferChooser.captureFile = [this](const QString& title, const QString& folder) {
        QFileDialog dialog(this, title, folder, TextFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("txt");
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    m_rawUpload = std::make_shared<RawUploadJob>();
    m_rawPump = new QTimer(this);
    m_rawPump->setSingleShot(true);
    connect(m_rawPump, &QTimer::timeout, this, &TMainF::pumpRawUpload);
    connect(BlinkTimer, &QTimer::timeout, this, &TMainF::BlinkTimerTimer);
    connect(UploadTextFile, &QAction::triggered, this, &TMainF::UploadTextFileClick);
    connect(UploadBinaryFile, &QAction::triggered, this, &TMainF::UploadBinaryFileClick);
    connect(DownloadTextFile, &QAction::triggered, this, &TMainF::DownloadTextFileClick);
    // The capture reaches the disk after every receive event, so a crash loses nothing captured.
    // Connected after the receive path, so it runs once the bytes are written.
    auto flushCapture = [this] {
        if (CaptureFile && std::fflush(CaptureFile) != 0)
            endCapture(SystemReason(errno), false);
    };
    connect(DCom, &SerialPort::rxBlock, this, flushCapture);
    connect(TCPClient, &TcpClient::dataReceived, this, flushCapture);

    RawUploadJob::Events ev;
    ev.write = [this](const char* data, qint64 count) -> qint64 {
        if (IPConnection) {
            if (!TCPClient->isConnected())
                return -1;
            if (TCPClient->unsentBytes() > TcpUnsentHold)
                return 0;
            return TCPClient->write(data, count);
        }
        // The port takes what fits; the rest waits for the next pump, as on a full socket, so a slow or
        // held line never stalls the window nor ends the upload in the middle of a line.
        return DCom->writeSome(data, count);
    };
    ev.unsent = [this]() -> qint64 {
        if (IPConnection)
            return TCPClient->isConnected() ? TCPClient->unsentBytes() : -1;
        // The port hands every byte it takes to the driver at once.
        return 0;
    };
    ev.echo = [this](const QByteArray& text) { echoToTerminal(text); };
    ev.fileStarted = [this](const QString& path) {
        StopTextTransfer = false;
        BlinkTimer->start();
        const bool binary = m_rawUpload->kind() == RawUploadJob::Binary;
        (binary ? UploadBinaryFile : UploadTextFile)
            ->setText(QString(binary ? "Stop Binary Upload \"%1\"..." : "Stop Text Upload \"%1\"...")
                          .arg(QFileInfo(path).fileName()));
    };
    ev.failed = [this](const QString& path, const QString& why, const QString& detail) {
        if (why.isEmpty())
            return;
        QString text = QString("\r\n%1: %2").arg(why, QFileInfo(path).fileName());
        if (!detail.isEmpty())
            text += QString(" (%1)").arg(detail);
        terminalWithPendingShown().appendAtEnd(text + "\r\n");
    };
    m_rawUpload->setEvents(ev);
}

void TMainF::UploadTextFileClick()
{
    startRawUpload(false);
}

void TMainF::UploadBinaryFileClick()
{
    startRawUpload(true);
}

void TMainF::setRawUploadRunning(bool on)
{
    TextUploadActive = on;
    TextCaptureActive = false;
    SendLoopRunning = on;
    for (QAction* a : { UploadXModem, UploadYModem, UploadZModem })
        a->setEnabled(!on);
    // The capture item only starts or ends a capture; during an upload it has nothing to do.
    DownloadTextFile->setEnabled(!on);
    if (!on) {
        UploadTextFile->setText("Upload Text File");
        UploadBinaryFile->setText("Upload Binary File");
        // A serial-only item stays grey on a TCP link.
        UploadZModem->setEnabled(!IPConnection);
    }
}

void TMainF::startRawUpload(bool binary)
{
    if (TextUploadActive || TextCaptureActive) {
        // A second click stops the running upload after its current line or piece.
        StopTextTransfer = true;
        return;
    }
    if (LastUploadFolder.isEmpty())
        LastUploadFolder = !Setup.UploadDirectory.isEmpty() ? Setup.UploadDirectory : Setup.TransferDirectory;
    const QStringList files = m_transferChooser.rawFiles(binary ? "Upload Binary File" : "Upload Text File",
        LastUploadFolder, binary ? AllFilesFilter : TextFilter);
    if (files.isEmpty())
        return;
    BlinkText = "Uploading ...";
    setRawUploadRunning(true);
    (binary ? UploadBinaryFile : UploadTextFile)
        ->setText(binary ? "Stop Binary Upload ..." : "Stop Text Upload ...");
    LastUploadFolder = QFileInfo(files.first()).absolutePath();
    StopTextTransfer = false;
    m_rawUploadLink = rawUploadLink();
    m_rawUpload->start(binary ? RawUploadJob::Binary : RawUploadJob::Text, files);
    m_rawPump->start(0);
}

QString TMainF::rawUploadLink() const
{
    // A serial upload is tied to the device node, a TCP one to the server the entry names; a new rate
    // or line format on the same node keeps it.
    if (!IPConnection)
        return QString("serial %1 %2").arg(DCom->port()).arg(DCom->deviceNode());
    if (!validCurrentEntry())
        return QString();
    const ConnectStruct& e = Setup.ConnectionTable[Setup.CurrentConnection];
    return QString("tcp %1 %2").arg(e.IPAddress).arg(e.Port);
}

void TMainF::pumpRawUpload()
{
    if (rawUploadLink() != m_rawUploadLink) {
        // Checked before every write: nothing of the file goes to a link it was not meant for.
        m_rawUpload->abandon(QStringLiteral("Upload stopped, the link changed"));
        endRawUpload();
        return;
    }
    if (StopTextTransfer)
        m_rawUpload->stop();
    if (m_rawUpload->bytesSinceDrain() > RawUploadJob::DrainEvery) {
        trimTerminal(EchoKeep);
        // On a serial link the port's queue empties before more goes in; a stop ends the wait.
        if (!IPConnection && !StopTextTransfer && DCom->isOpen() && DCom->outputQueued() > 0) {
            m_rawPump->start(5);
            return;
        }
        m_rawUpload->drained();
    }
    switch (m_rawUpload->step()) {
    case RawUploadJob::Step::Progress:
        m_rawPump->start(0);
        break;
    case RawUploadJob::Step::Blocked:
        // The send queue is full: it drains while the event loop runs.
        m_rawPump->start(10);
        break;
    case RawUploadJob::Step::Finished:
        endRawUpload();
        break;
    }
}

void TMainF::endRawUpload()
{
    m_rawPump->stop();
    setRawUploadRunning(false);
    StopTextTransfer = false;
}

void TMainF::endCapture(QString failure, bool now)
{
    if (CaptureFile) {
        // The close writes what is still buffered: it fails as a write does.
        if (std::fclose(std::exchange(CaptureFile, nullptr)) != 0 && failure.isEmpty())
            failure = SystemReason(errno);
    }
    TextCaptureActive = false;
    for (QAction* a : { DownloadXModem1K, DownloadYModem })
        a->setEnabled(true);
    DownloadZModem->setEnabled(!IPConnection);
    DownloadTextFile->setText("Download Text File");
    if (!failure.isEmpty())
        reportError(QString("Capture stopped: the file \"%1\" could not be written: %2.")
                        .arg(QDir::toNativeSeparators(CaptureFileName), failure),
            now);
}

void TMainF::DownloadTextFileClick()
{
    if (TextUploadActive || TextCaptureActive || CaptureFile) {
        TextUploadActive = false;
        endCapture(QString(), false);
        return;
    }
    if (LastDownloadFolder.isEmpty())
        LastDownloadFolder
            = !Setup.DownloadDirectory.isEmpty() ? Setup.DownloadDirectory : Setup.DefaultDownloadDirectory;
    const QString path = m_transferChooser.captureFile("Download Text File", LastDownloadFolder);
    if (path.isEmpty())
        return;
    LastDownloadFolder = QFileInfo(path).absolutePath();
    // An existing file of the name is replaced only by an open that succeeds: one that fails keeps it.
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "w+b");
    if (!file) {
        reportErrorLater(
            QString("Cannot create the capture file \"%1\": %2.")
                .arg(QDir::toNativeSeparators(path), SystemReason(errno)));
        return;
    }
    CaptureFile = file;
    CaptureFileName = path;
    BlinkText = "Downloading ...";
    TextUploadActive = false;
    TextCaptureActive = true;
    for (QAction* a : { DownloadXModem1K, DownloadYModem, DownloadZModem })
        a->setEnabled(false);
    DownloadTextFile->setText(QString("Stop Text Download \"%1\"...").arg(QFileInfo(path).fileName()));
    BlinkTimer->start();
}

void TMainF::BlinkTimerTimer()
{
    if (!TextUploadActive && !TextCaptureActive) {
        BlinkTimer->stop();
        LinkedToStatusBar->setText(LinkDescriptor);
        return;
    }
    LinkedToStatusBar->setText(LinkedToStatusBar->text() == LinkDescriptor ? BlinkText : LinkDescriptor);
}
