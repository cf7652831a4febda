/*
 * Receives files from the logger or another peer, in one of two ways. On an IP connection, the
 * polled receiver m_receiver is fed each incoming byte through ProcessChar and moved on by
 * DTimer's ticks. On a serial link, one of the engines DXModem, DYModem or DZModem runs, chosen by
 * TransferProtocol (0, 1 or 2). StartBackground runs a YModem receive through the polled receiver
 * and reports to the main window's fields and progress bar instead of the dialog. Both ways send
 * their results into the shared note* helpers, which use m_keptExisting and m_progressMax;
 * FormClose takes everything apart again.
 */
#include "main/DownloadDialog.h"

#include "device/DeviceReplies.h"
#include "main/Main.h"
#include "platform/SerialPort.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodem.h"
#include "util/ReceivedNames.h"
#include "util/Util.h"
#include "widgets/WindowHooks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

// Set elsewhere; the destructor clears it only if it still points at this dialog.
TDownloadF* DownloadF = nullptr;

bool DownloadDialogProcessChar(int byte)
{
    // False when no download dialog exists; otherwise whatever the receiver returns for the byte.
    return DownloadF && DownloadF->ProcessChar(byte);
}

TDownloadF::TDownloadF(QWidget* parent)
    : TTransferDialog(parent, "DownloadProgress")
{
    setObjectName("DownloadF");
    setWindowTitle("Download");
    DownloadProgress = m_bar;

    DTimer = new QTimer(this);
    DTimer->setInterval(polled::TickMs);
    connect(DTimer, &QTimer::timeout, this, &TDownloadF::DTimerTimer);

    DXModem = new TSerXModem(this);
    DXModem->SetProtocol(XModem1K);
    // The file was chosen in a dialog that asked before overwriting.
    DXModem->SetReplaceExisting(true);
    DYModem = new TSerYModem(this);
    DYModem->SetProtocol(YModem);
    DZModem = new TSerZModem(this);
    // All three engines share these handlers. The list of received files comes from the engine
    // named by TransferProtocol, and XModem (0) reports none.
    for (TSerProtocol* c : std::initializer_list<TSerProtocol*> { DXModem, DYModem, DZModem }) {
        c->SetMode(tmDownload);
        c->OnTransferStart = [this](TSerProtocol*) { DXModemTransferStart(); };
        c->OnTransferEnd = [this](TSerProtocol* sender, int code) {
            DXModemTransferEnd(code);
            if (code == ecShortFile)
                noteShortFile(DYModem->Shortfall());
            noteFileProblem(sender->FileProblem());
            if (TransferProtocol == 1)
                noteWhereFilesWent(code == ecSuccess, DYModem->Files());
            else if (TransferProtocol == 2)
                noteWhereFilesWent(code == ecSuccess, DZModem->Files());
        };
        c->OnError = [this](TSerProtocol*, int code, int count) { DXModemError(code, count); };
    }
    // Only the XModem and YModem engines have packet events; ZModem reports its progress through
    // OnFileProgress.
    for (TSerXYModem* c : { static_cast<TSerXYModem*>(DXModem), static_cast<TSerXYModem*>(DYModem) })
        c->OnPacketEvent
            = [this](TSerProtocol*, int packet, int64_t bytes) { DXModemPacketEvent(packet, bytes); };
    // Remembers the path that was offered, so the engine's final path can be compared with it.
    DYModem->OnBeforeFileRead = [this](TSerProtocol*, const QString& path, int64_t) { m_offeredPath = path; };
    DYModem->OnFileInfo = [this](TSerProtocol*, const QString& path, int64_t size) {
        // The file the header named exists and is kept (a ZMODEM file resumed keeps the path).
        if (!m_offeredPath.isEmpty() && path != m_offeredPath)
            m_keptExisting.append({ m_offeredPath, path });
        // Cleared after each file so that the next file's comparison starts afresh.
        m_offeredPath.clear();
        DYModemFileInfo(path, size);
    };
    // ZModem uses copies of the same handlers, so both engines record kept files in the same way.
    DZModem->OnBeforeFileRead = DYModem->OnBeforeFileRead;
    DZModem->OnFileInfo = DYModem->OnFileInfo;
    DZModem->OnFileProgress = [this](TSerProtocol*, int64_t bytes) { DZModemFileProgress(bytes); };

    PolledReceiver::Events ev;
    ev.send = [](const char* data, int count) { MainF->PutBlock(data, count); };
    ev.remark = [](const char* text) { MainF->AddToLogFile(text); };
    // In the background nothing but the progress bar is reset; the dialog's fields are used only
    // in the foreground.
    ev.reset = [this] {
        progress(100, 0);
        if (!Background) {
            if (TransferProtocol == 1)
                setWindowTitle("YModem Downloading...");
            Info_Status->clear();
            Info_ByteCount->setText("0");
            Info_Packet->setText("1");
            Info_Errors->setText("0");
        }
    };
    ev.blockError = [this](const QString& text, int errors) {
        if (Background) {
            MainF->TransferInfo2->setText(text == "Bad CRC!" ? QString("CRC!") : text);
        } else {
            Info_Status->setText(text);
            Info_Errors->setText(QString::number(errors));
        }
    };
    ev.blockAccepted = [this](int64_t nextBlock, int64_t bytes) {
        progress(m_progressMax, bytes);
        if (Background) {
            MainF->TransferInfo2->clear();
        } else {
            Info_Packet->setText(QString::number(nextBlock));
            Info_ByteCount->setText(QString::number(bytes));
            Info_Status->setText("Transferring...");
        }
    };
    ev.fileStarted = [this](const QString& path, int64_t size) {
        TransferPath = path;
        // A negative announced size is clamped to 0, so the progress bar never gets a negative
        // maximum.
        m_progressMax = std::max<int64_t>(size, 0);
        progress(m_progressMax, 0);
        if (!Background) {
            DownloadProgress->show();
            setWindowTitle(QString("YModem Downloading \"%1\"...").arg(QFileInfo(path).fileName()));
        }
    };
    ev.keptExisting = [this](const QString& existing, const QString& path) {
        m_keptExisting.append({ existing, path });
    };
    ev.endOfFile = [this](int64_t bytes) {
        progress(m_progressMax, m_progressMax);
        if (!Background)
            Info_ByteCount->setText(QString::number(bytes));
    };
    ev.fileDone = [this](const QString&) {
        progress(m_progressMax, m_progressMax);
        if (!Background) {
            Info_Status->setText("File Done!");
            MakeSound(MB_ICONEXCLAMATION);
        }
    };
    ev.finished = [this](polled::Outcome outcome) {
        // The timer is stopped first so no tick reaches a receiver that has already finished.
        DTimer->stop();
        const bool ok = outcome == polled::Outcome::Success;
        if (!ok) {
            if (Background) {
                MainF->TransferInfo2->setText(polled::outcomeText(outcome));
            } else {
                Info_Status->setText("ERROR!");
                Info_Errors->setText(polled::outcomeText(outcome));
            }
        }
        // ended() runs before the notes, so "Done!" or the error is shown first and the file lines
        // are added after it.
        ended(ok);
        if (!Background) {
            noteShortFile(m_receiver.shortfall());
            noteFileProblem(m_receiver.fileProblem());
            noteWhereFilesWent(ok, m_receiver.receivedFiles());
        }
    };
    m_receiver.setEvents(ev);
}

TDownloadF::~TDownloadF()
{
    if (DownloadF == this)
        DownloadF = nullptr;
}

void TDownloadF::progress(int64_t maximum, int64_t position)
{
    SetProgress64(Background ? MainF->TransferProgress : DownloadProgress, maximum, position);
}

void TDownloadF::ended(bool ok)
{
    // Both flags are cleared on every ending, so a new transfer can begin.
    m_running = false;
    MainF->TCPDownloadActive = false;
    if (Background) {
        MainF->DeviceTransferOk = ok;
        MainF->DeviceTransferDone = true;
        // In the background the outcome goes only into the main window's flags, and there is no
        // sound.
        SetProgress64(MainF->TransferProgress, 1, 1);
        return;
    }
    if (ok) {
        Info_Status->setText("Done!");
        SetProgress64(DownloadProgress, 1, 1);
    }
    showEnded();
    Cancelled = false;
    // A YModem success stays silent here; on the polled route each finished file already played
    // the sound in fileDone.
    if (!ok || TransferProtocol != 1)
        MakeSound(MB_ICONEXCLAMATION);
}

void TDownloadF::noteShortFile(const std::optional<xymodem::ShortFile>& file)
{
    if (file)
        addStatusLines(xymodem::ShortFileText(*file));
}

void TDownloadF::noteWhereFilesWent(bool ok, const QStringList& received)
{
    QStringList lines;
    const auto name = [](const QString& path) { return QString("\"%1\"").arg(QFileInfo(path).fileName()); };
    // A kept-existing pair is reported only if its new file is among those received whole.
    for (const auto& [existing, path] : std::as_const(m_keptExisting)) {
        if (received.contains(path))
            lines << QString("%1 kept, new file saved as %2").arg(name(existing), name(path));
    }
    if (!ok && !received.isEmpty()) {
        QStringList names;
        for (const QString& path : received)
            names << name(path);
        // With up to three names, the names are listed; with more, only the count is given, for
        // example "Received whole: 5 files".
        lines << (names.size() <= 3 ? QString("Received whole: %1").arg(names.join(", "))
                                    : QString("Received whole: %1 files").arg(names.size()));
    }
    if (!lines.isEmpty())
        addStatusLines(lines.join("\n"));
}

void TDownloadF::noteFileProblem(const QString& problem)
{
    if (!problem.isEmpty())
        addStatusLines(problem);
}

void TDownloadF::StartBackground(const QString& folder)
{
    // A receive already running is stopped without cancelling an engine before the flags below are
    // reset.
    StopTransfer(false);
    ReceiveFolder = folder;
    TransferProtocol = 1;
    Background = true;
    m_progressMax = 0;
    m_keptExisting.clear();
    // Cleared before the start, so anyone checking DeviceTransferDone never sees the previous
    // run's result.
    MainF->DeviceTransferDone = false;
    MainF->DeviceTransferOk = false;
    MainF->TransferActive = true;
    MainF->TCPDownloadActive = true;
    MainF->UploadRxActive = false;
    m_running = true;
    // The session's fetch keeps an existing computer file, as the engine does on a serial link.
    m_receiver.setKeepExisting(true);
    // The header names the file in the logger's code page, as its listing does.
    m_receiver.setNameDecoder(DeviceText);
    m_receiver.start(PolledReceiver::YModem, folder);
    m_connectTicks = 0;
    DTimer->start();
}

void TDownloadF::StopTransfer(bool cancelEngine)
{
    DTimer->stop();
    m_receiver.stop();
    // An engine is cancelled only when asked to, and only if a transfer was started and
    // TransferProtocol names an engine.
    if (cancelEngine && TransferStarted && engine())
        engine()->Cancel();
    MainF->TCPDownloadActive = false;
    m_running = false;
}

bool TDownloadF::ProcessChar(int byte)
{
    return m_receiver.onByte(byte);
}

void TDownloadF::DTimerTimer()
{
    // The prompt waits for a link that is still connecting: a sender that missed it would take the
    // NAKs that follow for a checksum receiver.
    if (m_receiver.running() && holdForLink())
        return;
    m_receiver.tick();
}

TSerProtocol* TDownloadF::engine() const
{
    switch (TransferProtocol) {
    case 0:
        return DXModem;
    case 1:
        return DYModem;
    case 2:
        return DZModem;
    default:
        // Any other protocol number has no engine, and every caller checks for nullptr.
        return nullptr;
    }
}

void TDownloadF::FormShow()
{
    Cancelled = false;
    // A background run that was stopped from outside leaves nothing behind for the dialog.
    Background = false;
    resetFace();
    m_keptExisting.clear();
    m_offeredPath.clear();
    const QString name = QFileInfo(TransferPath).fileName();
    const QString xCaption = QString("XModem Downloading \"%1\"...").arg(name);
    if (MainF->IPConnection) {
        // The polled receiver handles only XModem and YModem; the reject is queued, so it runs
        // after the show already under way.
        if (TransferProtocol != 0 && TransferProtocol != 1) {
            QTimer::singleShot(0, this, &QDialog::reject);
            return;
        }
        setWindowTitle(TransferProtocol == 0 ? xCaption : QString("YModem Downloading..."));
        DownloadProgress->setVisible(TransferProtocol == 1);
        MainF->TransferActive = true;
        MainF->UploadRxActive = false;
        MainF->TCPDownloadActive = true;
        // For YModem, TransferPath holds the target folder rather than a file.
        if (TransferProtocol == 1)
            ReceiveFolder = TransferPath;
        m_running = true;
        // An existing file is kept and the data goes beside it, as the engine does on a serial link.
        m_receiver.setKeepExisting(true);
        // The peer of the dialog may be anything: its names are kept readable, whatever they are.
        m_receiver.setNameDecoder(ReadableName);
        m_receiver.start(TransferProtocol == 0 ? PolledReceiver::XModem : PolledReceiver::YModem,
            TransferProtocol == 0 ? TransferPath : ReceiveFolder);
        m_connectTicks = 0;
        DTimer->start();
        TransferStarted = true;
        // Nothing reaches a sender on a connection that is down: say so now, not after a minute. One
        // still connecting is waited for (holdForLink).
        if (linkState() == LinkState::Down)
            m_receiver.linkLost();
        return;
    }
    MainF->TCPDownloadActive = false;
    MainF->UploadRxActive = false;
    switch (TransferProtocol) {
    case 0:
        setWindowTitle(xCaption);
        DownloadProgress->hide();
        DXModem->SetFileName(TransferPath);
        break;
    case 1:
        setWindowTitle("YModem Downloading...");
        DownloadProgress->show();
        DYModem->SetTargetFolder(TransferPath);
        // Clears the list of received files left over from an earlier run.
        DYModem->SetFiles({});
        break;
    case 2:
        setWindowTitle("ZModem Downloading...");
        DownloadProgress->show();
        DZModem->SetTargetFolder(TransferPath);
        DZModem->SetFiles({});
        break;
    default:
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    // Runs the engine that the switch above has just set up.
    startEngine(engine());
}

void TDownloadF::startEngine(TSerProtocol* component)
{
    component->SetComm(MainF->DCom);
    MainF->TransferActive = true;
    m_running = true;
    TransferStarted = true;
    try {
        component->Execute();
    } catch (const std::exception& e) {
        m_running = false;
        Info_Status->setText("ERROR!");
        Info_Errors->setText(e.what());
        showEnded();
    }
}

void TDownloadF::CancelButtonClick()
{
    // FormClose reads Cancelled to decide whether the peer must be told to stop.
    Cancelled = true;
    reject();
}

void TDownloadF::FormClose()
{
    // Closing by the close box or Esc while a transfer runs cancels it, as the Cancel button does.
    if (m_running)
        Cancelled = true;
    DTimer->stop();
    TransferStarted = false;
    if (Cancelled) {
        // If the receiver has already stopped, the cancel sequence is written straight to the
        // connection.
        if (MainF->IPConnection) {
            if (m_receiver.running())
                m_receiver.cancel();
            else
                MainF->PutString(polled::CancelSequence);
        } else if (engine()) {
            engine()->Cancel();
        }
        // Lets queued events run before the engines are detached from the port below.
        QCoreApplication::processEvents();
    }
    m_receiver.stop();
    m_running = false;
    // Detached from the port so that no engine keeps the connection after the dialog closes.
    for (TSerProtocol* c : std::initializer_list<TSerProtocol*> { DXModem, DYModem, DZModem })
        c->SetComm(nullptr);
    MainF->TCPDownloadActive = false;
    MainF->TransferActive = false;
}

bool TDownloadF::transferRunning() const
{
    // True while the polled receiver runs or while any engine is still active.
    return m_running || DXModem->IsActive() || DYModem->IsActive() || DZModem->IsActive();
}

void TDownloadF::DYModemFileInfo(const QString& name, int64_t size)
{
    // ZModem also comes here through the shared OnFileInfo handler, and the title follows
    // TransferProtocol.
    m_progressMax = size;
    SetProgress64(DownloadProgress, size, 0);
    setWindowTitle(
        QString(TransferProtocol == 1 ? "YModem Downloading \"%1\"..." : "ZModem Downloading \"%1\"...")
            .arg(QFileInfo(name).fileName()));
}

bool TDownloadF::packetsShowProgress() const
{
    // The XModem route hides the progress bar, so its packets do not move it.
    return TransferProtocol != 0;
}

void TDownloadF::engineEnded()
{
    // Only the running flag is cleared here; the shared MainF flags are cleared by FormClose.
    m_running = false;
}
