/*
 * Runs the Upload dialog's transfers and also the hidden uploads for the device session and the
 * firmware dialog. Polled XMODEM-1K and YMODEM go through m_sender. Its events, wired once in the
 * constructor, write to the view the mode selects: the main window's transfer panel in explorer
 * mode, the firmware view in firmware mode, otherwise the dialog's own labels. UTimer ticks the
 * sender, and received bytes reach it through UploadDialogProcessChar. ZMODEM runs in DZModem with
 * its own callbacks. A close during a cancel keeps timer and byte routing on until the receiver
 * has been told, then releaseCancelledLink frees the link.
 */
#include "main/UploadDialog.h"

#include "device/DeviceReplies.h"
#include "main/Main.h"
#include "platform/SerialPort.h"
#include "transfer/SerZmodem.h"
#include "util/Util.h"
#include "widgets/WindowHooks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

// Cleared by the destructor only while it still points at that instance.
TUploadF* UploadF = nullptr;

// False when no dialog exists; otherwise whether the polled sender took the byte.
bool UploadDialogProcessChar(int byte)
{
    return UploadF && UploadF->ProcessChar(byte);
}

TUploadF::TUploadF(QWidget* parent)
    : TTransferDialog(parent, "UploadProgress")
{
    setObjectName("UploadF");
    setWindowTitle("Upload");
    // The base dialog's bar, so every SetProgress64 on UploadProgress drives the bar the base
    // created.
    UploadProgress = m_bar;
    Info_Errors->setStyleSheet("color: red");

    UTimer = new QTimer(this);
    UTimer->setInterval(polled::TickMs);
    connect(UTimer, &QTimer::timeout, this, &TUploadF::UTimerTimer);

    DZModem = new TSerZModem(this);
    DZModem->SetMode(tmUpload);
    DZModem->OnTransferStart = [this](TSerProtocol*) { DXModemTransferStart(); };
    DZModem->OnTransferEnd = [this](TSerProtocol*, int code) { DXModemTransferEnd(code); };
    DZModem->OnError = [this](TSerProtocol*, int code, int count) { DXModemError(code, count); };
    DZModem->OnFileInfo
        = [this](TSerProtocol*, const QString& name, int64_t size) { DYModemFileInfo(name, size); };
    DZModem->OnFileProgress = [this](TSerProtocol*, int64_t bytes) { DZModemFileProgress(bytes); };

    PolledSender::Events ev;
    ev.send = [](const char* data, int count) { MainF->PutBlock(data, count); };
    // A negative size stays in m_progressMax for the bar, but sentSize() reports it as 0: size -1
    // gives 0.
    ev.fileStarted = [this](int index, int count, const QString& path, int64_t size) {
        m_progressMax = size;
        m_sentSize = uint64_t(std::max<int64_t>(size, 0));
        progress(size, 0);
        if (!ExplorerMode && !FirmwareMode) {
            if (!FileList.isEmpty())
                setWindowTitle(QString("YModem Uploading \"%1\" (%2 of %3)...")
                                   .arg(QFileInfo(path).fileName())
                                   .arg(index + 1)
                                   .arg(count));
            Info_Status->setText("Starting...");
        }
        // The polled sender now owns the received bytes.
        MainF->TCPDownloadActive = false;
        // From here the main window routes received bytes to ProcessChar instead of a TCP
        // download.
        MainF->UploadRxActive = true;
    };
    ev.firstBlock = [this] {
        if (!ExplorerMode && !FirmwareMode)
            Info_Status->setText("Sending...");
    };
    ev.blockSent = [this](int64_t block, int64_t bytes) {
        progress(m_progressMax, bytes);
        if (!ExplorerMode && !FirmwareMode) {
            Info_Packet->setText(QString::number(block));
            Info_ByteCount->setText(QString::number(bytes));
        }
    };
    ev.blockTaken = [this](int64_t block) {
        // Only the receiver's acceptance of block 1, and only in firmware mode, reaches the
        // firmware view.
        if (block == 1 && FirmwareMode && m_firmware)
            m_firmware->FirstBlockTaken();
    };
    ev.replyText = [this](const QString& text) { replyText(text); };
    ev.fileDone = [this](const QString&) {
        progress(m_progressMax, m_progressMax);
        if (ExplorerMode)
            MainF->TransferInfo2->setText("Success!");
        else if (FirmwareMode && m_firmware)
            m_firmware->SetStatusText("Success!");
        else if (!m_sender.endUnconfirmed())
            Info_Status->setText("Success!");
    };
    ev.openFailed = [this](const QString&) {
        if (ExplorerMode)
            MainF->TransferInfo2->setText("Can't open file!");
        else if (FirmwareMode && m_firmware)
            m_firmware->SetInfoText("Can't open file!");
        else
            Info_Errors->setText("Can't open file!");
    };
    ev.finished = [this](polled::Outcome outcome) {
        // A cancel from this dialog: it closes, and the sender goes on telling the receiver (FormClose).
        if (outcome == polled::Outcome::LocalCancel)
            return;
        UTimer->stop();
        MainF->UploadRxActive = false;
        const bool dialogMode = !ExplorerMode && !FirmwareMode;
        // The device session and the firmware dialog ask the sender themselves whether the end was
        // confirmed.
        if (outcome == polled::Outcome::EndUnconfirmed && !dialogMode)
            outcome = polled::Outcome::Success;
        // The receiver cancelled: answered as the Cancel button would, but the dialog stays with the reason.
        if (outcome == polled::Outcome::RemoteCancel && dialogMode)
            MainF->PutString(polled::CancelSequence);
        // Success needs no error text, and OpenFailed already had its text from openFailed.
        if (outcome != polled::Outcome::Success && outcome != polled::Outcome::OpenFailed) {
            const QString text = polled::outcomeText(outcome);
            if (ExplorerMode)
                MainF->TransferInfo2->setText(text);
            else if (FirmwareMode && m_firmware)
                m_firmware->SetInfoText(text);
            else {
                Info_Status->setText("ERROR!");
                Info_Errors->setText(text);
            }
        }
        // A file that could not be opened leaves the dialog open with its Cancel button.
        if (outcome == polled::Outcome::OpenFailed && !ExplorerMode && !FirmwareMode)
            return;
        // begun is false only for OpenFailed, which reaches here only in explorer or firmware
        // mode.
        transferEnded(outcome == polled::Outcome::Success, outcome != polled::Outcome::OpenFailed);
    };
    m_sender.setEvents(ev);
}

TUploadF::~TUploadF()
{
    if (UploadF == this)
        UploadF = nullptr;
}

void TUploadF::progress(int64_t maximum, int64_t position)
{
    if (ExplorerMode)
        SetProgress64(MainF->TransferProgress, maximum, position);
    else if (FirmwareMode && m_firmware) {
        int shift = 0;
        // The firmware view takes int, so both values are halved until the maximum fits. Example:
        // 5000000000 needs shift 2, giving 1250000000. The position is first capped at the
        // maximum.
        while ((maximum >> shift) > INT32_MAX)
            ++shift;
        m_firmware->SetProgress(int(maximum >> shift), int(std::min(position, maximum) >> shift));
    } else
        SetProgress64(UploadProgress, maximum, position);
}

void TUploadF::replyText(const QString& text)
{
    if (ExplorerMode)
        MainF->TransferInfo2->setText(text);
    else if (FirmwareMode && m_firmware)
        m_firmware->SetStatusText(text);
    else
        Info_Errors->setText(text);
}

void TUploadF::transferEnded(bool ok, bool begun)
{
    if (ExplorerMode) {
        // A cut computer file is moved only once the logger acknowledged the file's end (and the
        // session has seen the logger hold it). One whose EOTs went unanswered may not have arrived.
        constexpr int dsSendCutFiles = 700;
        const bool move = MainF->DeviceState == dsSendCutFiles;
        // When cut files are being sent, an unconfirmed end counts as a failure and is marked
        // separately as unconfirmed.
        if (ok && move && !m_sender.endConfirmed()) {
            ok = false;
            MainF->DeviceTransferUnconfirmed = true;
        }
        MainF->DeviceTransferOk = ok;
        MainF->storeTransferEnded(begun);
    } else if (FirmwareMode) {
        if (m_firmware)
            m_firmware->Done(ok);
    } else {
        showEnded();
        // The transfer is over, so a later close sends no cancel sequence.
        CancelOnClose = false;
        MakeSound(MB_ICONEXCLAMATION);
    }
}

void TUploadF::startPolled(PolledSender::Protocol protocol, const QStringList& files)
{
    MainF->TransferActive = true;
    m_connectTicks = 0;
    // The file opens at once, so the receiver's first 'C' is never lost to a late first tick.
    if (m_sender.start(protocol, files))
        UTimer->start();
}

void TUploadF::StartWithoutDialog(const QString& path, FirmwareUploadView* firmware)
{
    // A polled upload still running is dropped silently before the new path and mode take over.
    StopTransfer();
    TransferPath = path;
    TransferProtocol = 1;
    FileList.clear();
    ExplorerMode = firmware == nullptr;
    FirmwareMode = firmware != nullptr;
    m_firmware = firmware;
    MainF->DeviceTransferDone = false;
    MainF->DeviceTransferOk = false;
    // sentSize() stays empty until fileStarted has opened the file.
    m_sentSize.reset();
    // The logger reads the header's name in its own code page.
    m_sender.setNameEncoder(DeviceBytes);
    startPolled(PolledSender::YModem, { path });
}

void TUploadF::StopTransfer()
{
    UTimer->stop();
    m_sender.stop();
    m_closedCancelling = false;
    MainF->UploadRxActive = false;
}

void TUploadF::EndCancel()
{
    // Only a sequence that has not gone out yet is sent; StopTransfer then ends everything without
    // another.
    if (m_sender.cancelPending())
        MainF->PutString(polled::CancelSequence);
    StopTransfer();
}

bool TUploadF::ProcessChar(int byte)
{
    return m_sender.onByte(byte);
}

void TUploadF::UTimerTimer()
{
    // While holdForLink() holds, the sender gets no tick at all.
    if (m_sender.running() && holdForLink())
        return;
    m_sender.tick();
    // After a close during a cancel, the link is freed on the first tick that finds the cancel
    // done.
    if (m_closedCancelling && !m_sender.cancelling())
        releaseCancelledLink(); // the receiver has had the cancel
}

void TUploadF::linkLost()
{
    m_sender.linkLost();
    // No receiver can hear the rest of the cancel on a lost link, so the link is freed at once.
    if (m_closedCancelling)
        releaseCancelledLink();
}

void TUploadF::releaseCancelledLink()
{
    // The link is the terminal's again.
    m_closedCancelling = false;
    UTimer->stop();
    MainF->UploadRxActive = false;
    MainF->TransferActive = false;
}

void TUploadF::FormShow()
{
    CancelOnClose = false;
    // Explorer and firmware runs use this same object, so a dialog start resets their modes, view
    // and name encoding.
    resetFace();
    BatchIndex = -1;
    ExplorerMode = false;
    FirmwareMode = false;
    m_firmware = nullptr;
    m_sender.setNameEncoder(PolledSender::SystemName);
    const QString name = QFileInfo(FileList.isEmpty() ? TransferPath : FileList.first()).fileName();
    switch (TransferProtocol) {
    case 0:
        setWindowTitle(QString("XModem Uploading \"%1\"...").arg(name));
        CancelOnClose = true;
        startPolled(PolledSender::XModem1K, { TransferPath });
        break;
    case 1:
        if (!FileList.isEmpty()) {
            setWindowTitle("YModem Uploading ...");
            BatchIndex = 0;
        } else {
            setWindowTitle(QString("YModem Uploading \"%1\"...").arg(name));
        }
        CancelOnClose = true;
        startPolled(PolledSender::YModem, FileList.isEmpty() ? QStringList { TransferPath } : FileList);
        break;
    case 2:
        setWindowTitle(FileList.size() > 1 ? QString("ZModem Uploading ...")
                                           : QString("ZModem Uploading \"%1\"...").arg(name));
        DZModem->SetFiles(FileList.isEmpty() ? QStringList { TransferPath } : FileList);
        if (!FileList.isEmpty())
            BatchIndex = 0;
        DZModem->SetComm(MainF->DCom);
        MainF->TransferActive = true;
        // Received bytes are not routed to ProcessChar here; the ZMODEM engine was given the port
        // itself.
        MainF->UploadRxActive = false;
        CancelOnClose = true;
        // A start that throws shows its message, and a later close then sends no cancel.
        try {
            DZModem->Execute();
        } catch (const std::exception& e) {
            Info_Errors->setText(e.what());
            CancelOnClose = false;
        }
        break;
    default:
        // An unknown protocol number closes the dialog once control returns to the event loop.
        QTimer::singleShot(0, this, &QDialog::reject);
        break;
    }
    // Nothing reaches a receiver on a link that is down (a TCP entry that never connected, a port gone
    // before the dialog opened): say so now instead of after a minute of silence. One still connecting
    // is waited for (holdForLink).
    if (m_sender.running() && linkState() == LinkState::Down)
        linkLost();
}

void TUploadF::CancelButtonClick()
{
    // Forces FormClose's cancel branch. With the sender no longer running, that branch sends the
    // sequence directly.
    CancelOnClose = true;
    reject();
}

void TUploadF::FormClose()
{
    MainF->TCPDownloadActive = false;
    if (CancelOnClose) {
        CancelOnClose = false;
        if (TransferProtocol == 2)
            DZModem->Cancel();
        else if (m_sender.running())
            m_sender.cancel(); // the sequence follows once the block in flight has been answered
        else
            MainF->PutString(polled::CancelSequence);
        // Pending events get a turn before the ZMODEM engine is detached from the port below.
        QCoreApplication::processEvents();
    }
    DZModem->SetComm(nullptr);
    FileList.clear();
    if (m_sender.cancelling()) {
        // The receiver's bytes stay with the sender, and its timer runs, until the receiver has had the
        // cancel (UTimerTimer).
        m_closedCancelling = true;
        return;
    }
    UTimer->stop();
    m_sender.stop();
    MainF->UploadRxActive = false;
    MainF->TransferActive = false;
}

bool TUploadF::transferRunning() const
{
    // A cancel sequence not yet sent still counts as running, so it is not lost to a reuse of the
    // link.
    return m_sender.running() || m_sender.cancelPending() || DZModem->IsActive();
}

void TUploadF::DYModemFileInfo(const QString& name, int64_t size)
{
    m_progressMax = size;
    SetProgress64(UploadProgress, size, 0);
    // BatchIndex is -1 for a single file. For a batch it counts the files announced so far: with
    // two files, the first announcement gives "(1 of 2)".
    if (BatchIndex < 0) {
        setWindowTitle(QString("ZModem Uploading \"%1\"...").arg(QFileInfo(name).fileName()));
    } else {
        ++BatchIndex;
        setWindowTitle(QString("ZModem Uploading \"%1\" (%2 of %3)...")
                           .arg(QFileInfo(name).fileName())
                           .arg(BatchIndex)
                           .arg(DZModem->Files().size()));
    }
}

void TUploadF::engineEnded()
{
    // A finished ZMODEM transfer leaves nothing to cancel on close.
    CancelOnClose = false;
}
