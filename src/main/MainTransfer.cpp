// The main window's transfer menus: each protocol item asks for the target or the files, remembers
// the folder and shows the download or upload dialog, which runs the transfer. Also the dialogs' block
// sender and the one stop for every transfer.
#include "main/DownloadDialog.h"
#include "main/Main.h"
#include "main/UploadDialog.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "setup/Setup.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <iterator>

namespace {

const QString AllFiles = QStringLiteral("All Files (*)");
// How long the exit waits at most for a cancelled engine transfer to have told the other side (the
// ZMODEM abort alone takes most of a second).
constexpr int ExitCancelLimitMs = 5000;

} // namespace

void TMainF::connectTransfers()
{
    UploadF = new TUploadF(this);
    DownloadF = new TDownloadF(this);
    const auto linkState = [this] {
        using State = TTransferDialog::LinkState;
        return linkUp() ? State::Up : linkConnecting() ? State::Connecting : State::Down;
    };
    UploadF->setLinkState(linkState);
    DownloadF->setLinkState(linkState);
    m_transferChooser.saveFile = [this](const QString& title, const QString& folder) {
        return QFileDialog::getSaveFileName(this, title, folder, AllFiles);
    };
    m_transferChooser.openFiles = [this](const QString& title, const QString& folder, bool several) {
        if (several)
            return QFileDialog::getOpenFileNames(this, title, folder, AllFiles);
        const QString one = QFileDialog::getOpenFileName(this, title, folder, AllFiles);
        return one.isEmpty() ? QStringList() : QStringList { one };
    };
    m_transferChooser.pickFolder = [this](const QString& title, const QString& folder) {
        return QFileDialog::getExistingDirectory(this, title, folder, QFileDialog::ShowDirsOnly);
    };
    m_transferChooser.showModal = [](QDialog* dialog) { dialog->exec(); };
    connect(DownloadXModem1K, &QAction::triggered, this, &TMainF::DownloadXModem1KClick);
    connect(DownloadYModem, &QAction::triggered, this, &TMainF::DownloadYModemClick);
    connect(DownloadZModem, &QAction::triggered, this, &TMainF::DownloadZModemClick);
    connect(UploadXModem, &QAction::triggered, this, &TMainF::UploadXModemClick);
    connect(UploadYModem, &QAction::triggered, this, &TMainF::UploadYModemClick);
    connect(UploadZModem, &QAction::triggered, this, &TMainF::UploadZModemClick);
    connectRawTransfers();
}

void TMainF::setTransferChooser(TransferChooser chooser)
{
    if (chooser.saveFile)
        m_transferChooser.saveFile = std::move(chooser.saveFile);
    if (chooser.openFiles)
        m_transferChooser.openFiles = std::move(chooser.openFiles);
    if (chooser.pickFolder)
        m_transferChooser.pickFolder = std::move(chooser.pickFolder);
    if (chooser.showModal)
        m_transferChooser.showModal = std::move(chooser.showModal);
    if (chooser.rawFiles)
        m_transferChooser.rawFiles = std::move(chooser.rawFiles);
    if (chooser.captureFile)
        m_transferChooser.captureFile = std::move(chooser.captureFile);
}

QString TMainF::downloadStartFolder()
{
    if (LastDownloadFolder.isEmpty())
        LastDownloadFolder
            = !Setup.DownloadDirectory.isEmpty() ? Setup.DownloadDirectory : Setup.DefaultDownloadDirectory;
    return LastDownloadFolder;
}

QString TMainF::uploadStartFolder()
{
    if (LastUploadFolder.isEmpty())
        LastUploadFolder = !Setup.UploadDirectory.isEmpty() ? Setup.UploadDirectory : Setup.TransferDirectory;
    return LastUploadFolder;
}

bool TMainF::transferActiveAfterEndingCancel()
{
    if (UploadF && UploadF->cancelling()) {
        UploadF->EndCancel();
        TransferActive = false;
    }
    return TransferActive;
}

void TMainF::DownloadXModem1KClick()
{
    // One transfer at a time: a second start would take over the routing of the running one.
    if (transferActiveAfterEndingCancel())
        return;
    const QString path = m_transferChooser.saveFile("XModem 1K Download", downloadStartFolder());
    if (path.isEmpty())
        return;
    // The user has confirmed the overwrite: the receiver replaces the file once the new one is whole,
    // so a download that breaks off leaves the old file as it was.
    LastDownloadFolder = QFileInfo(path).absolutePath();
    DownloadF->TransferPath = path;
    DownloadF->TransferProtocol = 0;
    m_transferChooser.showModal(DownloadF);
}

void TMainF::DownloadYModemClick()
{
    if (transferActiveAfterEndingCancel())
        return;
    const QString folder = m_transferChooser.pickFolder("YModem Download Directory", downloadStartFolder());
    if (folder.isEmpty())
        return;
    LastDownloadFolder = folder;
    DownloadF->TransferPath = folder;
    DownloadF->TransferProtocol = 1;
    m_transferChooser.showModal(DownloadF);
}

void TMainF::DownloadZModemClick()
{
    if (transferActiveAfterEndingCancel())
        return;
    const QString folder = m_transferChooser.pickFolder("ZModem Download Directory", downloadStartFolder());
    if (folder.isEmpty())
        return;
    LastDownloadFolder = folder;
    DownloadF->TransferPath = folder;
    DownloadF->TransferProtocol = 2;
    m_transferChooser.showModal(DownloadF);
}

namespace {

// Hands the chosen files to the upload dialog: one file as its path, several as its list.
void fillUpload(TUploadF* dialog, const QStringList& files, int protocol)
{
    dialog->TransferProtocol = protocol;
    dialog->FileList.clear();
    if (files.size() < 2)
        dialog->TransferPath = files.first();
    else
        dialog->FileList = files;
}

} // namespace

void TMainF::UploadXModemClick()
{
    if (transferActiveAfterEndingCancel())
        return;
    const QStringList files = m_transferChooser.openFiles("XModem 1K Upload", uploadStartFolder(), false);
    if (files.isEmpty())
        return;
    LastUploadFolder = QFileInfo(files.first()).absolutePath();
    fillUpload(UploadF, files.mid(0, 1), 0);
    m_transferChooser.showModal(UploadF);
}

void TMainF::UploadYModemClick()
{
    if (transferActiveAfterEndingCancel())
        return;
    const QStringList files = m_transferChooser.openFiles("YModem Upload", uploadStartFolder(), true);
    if (files.isEmpty())
        return;
    LastUploadFolder = QFileInfo(files.first()).absolutePath();
    fillUpload(UploadF, files, 1);
    m_transferChooser.showModal(UploadF);
}

void TMainF::UploadZModemClick()
{
    if (transferActiveAfterEndingCancel())
        return;
    const QStringList files = m_transferChooser.openFiles("ZModem Upload", uploadStartFolder(), true);
    if (files.isEmpty())
        return;
    LastUploadFolder = QFileInfo(files.first()).absolutePath();
    fillUpload(UploadF, files, 2);
    m_transferChooser.showModal(UploadF);
}

void TMainF::PutBlock(const char* data, int count)
{
    const bool overSocket = IPConnection || !validCurrentEntry()
        || Setup.ConnectionTable[Setup.CurrentConnection].BaudRate == 0;
    // One write for the block; only what the link took is logged as sent.
    int sent = 0;
    if (overSocket) {
        const qint64 n = TCPClient->write(data, count);
        sent = n > 0 ? int(n) : 0;
    } else if (DCom->write(data, count)) {
        sent = count;
    }
    for (int i = 0; i < sent; ++i)
        WriteToLog(1, data[i] & 0xFF);
}

void TMainF::StopAllTransfers(bool sendCancel)
{
    stopSerialFetch();
    if (UploadF) {
        if (sendCancel && UploadF->sending())
            PutString(polled::CancelSequence);
        UploadF->StopTransfer();
    }
    if (DownloadF) {
        if (sendCancel && DownloadF->receiving())
            PutString(polled::CancelSequence);
        DownloadF->StopTransfer(true);
        DownloadF->Background = false;
    }
    TransferActive = false;
    UploadRxActive = false;
    TCPDownloadActive = false;
    // The fetch that was arriving there has ended: its staging folder goes now, not at exit, and a
    // session step that goes on afterwards never takes the stopped transfer for a whole one.
    m_fetchStaging.reset();
    DeviceTransferOk = false;
}

bool TMainF::CancelTransfersAtExit()
{
    TTransferDialog* const dialogs[] = { UploadF, DownloadF };
    bool cancelled = false;
    // A dialog's transfer ends as its own Cancel button ends it.
    for (TTransferDialog* dialog : dialogs) {
        if (dialog && dialog->isVisible() && dialog->transferRunning()) {
            dialog->CancelButtonClick();
            cancelled = true;
        }
    }
    // The device session's as leaving the tab ends it; no further step may start meanwhile.
    if (TransferActive)
        FerroxTimer->stop();
    // An upload cancelled from its dialog holds the link while it tells its receiver: no session transfer.
    const bool uploadCancelling = UploadF && UploadF->cancelling();
    cancelled = uploadCancelling || CancelSessionTransfer() || cancelled;
    if (!cancelled)
        return false;
    // An engine's worker sends its cancel itself and reports its end through the event queue.
    const auto engineRuns = [&dialogs] {
        return std::any_of(std::begin(dialogs), std::end(dialogs),
            [](const TTransferDialog* d) { return d && d->transferRunning(); });
    };
    QElapsedTimer waited;
    waited.start();
    while (engineRuns() && waited.elapsed() < ExitCancelLimitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Its sequence has gone out: nothing more is answered.
    if (UploadF && UploadF->cancelling()) {
        UploadF->EndCancel();
        TransferActive = false;
    }
    DrainSerialOutput();
    return true;
}
