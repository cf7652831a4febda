// The device session's fetch of a logger file over a serial link: the transfer engine's YMODEM
// receiver, handed the link at the logger's ready line and fed by the main window's receive path.
#include "device/DeviceReplies.h"
#include "main/DownloadDialog.h"
#include "main/Main.h"
#include "main/SessionLog.h"
#include "main/TransferDialog.h"
#include "transfer/SerXModem.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>

// The main window owns its receiver rather than borrowing the download dialog's: that one's events
// drive the dialog's face and end, and rebinding them per fetch would let the end of one job be
// taken for the other. It is the same engine class, so the job keeps one mechanism.
void TMainF::startSerialFetch(const QString& folder)
{
    if (!DYModem) {
        DYModem = new TSerYModem(this);
        DYModem->SetMode(tmDownload);
        DYModem->SetProtocol(YModem);
        DYModem->OnError = [this](TSerProtocol*, int code, int count) { DYModemError(code, count); };
        DYModem->OnFileInfo
            = [this](TSerProtocol*, const QString& name, int64_t size) { DYModemFileInfo(name, size); };
        DYModem->OnPacketEvent
            = [this](TSerProtocol*, int packet, int64_t bytes) { DYModemPacketEvent(packet, bytes); };
        // Bound to this one component: a fetch that is abandoned takes its component with it, so
        // its end can never be taken for the end of a later fetch.
        DYModem->OnTransferEnd = [this](TSerProtocol* sender, int code) {
            if (sender == DYModem)
                DYModemTransferEnd(code);
        };
    }
    DeviceTransferDone = false;
    DeviceTransferOk = false;
    m_serialFetched = {};
    m_fetchedPath.clear();
    m_fetchedSize = -1;
    // The header names the file in the logger's code page, as its listing does.
    DYModem->SetNameDecoder(DeviceText);
    DYModem->SetTargetFolder(folder);
    DYModem->SetFiles({});
    TransferActive = true;
    TCPDownloadActive = false;
    UploadRxActive = false;
    DYModem->SetComm(DCom);
    try {
        // The receive path reads the port and has the bytes after the ready line already: it feeds
        // them, and every later read, to the receiver in order.
        DYModem->ExecuteFed();
        m_serialFetchRunning = true;
    } catch (const std::exception& e) {
        TransferInfo2->setText(e.what());
        DeviceTransferDone = true;
    }
}

void TMainF::stopSerialFetch()
{
    m_serialFetchRunning = false;
    if (DYModem && DYModem->IsActive()) {
        // Deleting cancels and joins the worker without an end event; a new component takes the
        // next fetch.
        delete DYModem;
        DYModem = nullptr;
    } else if (DYModem) {
        DYModem->SetComm(nullptr);
    }
}

void TMainF::feedSerialFetch(const QByteArray& bytes)
{
    for (char c : bytes)
        WriteToLog(SessionLog::Received, c & 0xFF);
    DYModem->Feed(bytes.constData(), int(bytes.size()));
}

QString TMainF::fetchedFilePath() const
{
    if (!IPConnection)
        return m_fetchedPath;
    if (DownloadF && DownloadF->ReceivedFiles().size() == 1)
        return DownloadF->ReceivedFiles().first();
    return QString();
}

namespace {

// What a receiver's batch gives the fetch check, from the files it completed and the headers it read.
FetchedFile fetchedOf(bool completed, const QStringList& files, const QList<xymodem::BlockZeroInfo>& headers,
    const std::optional<xymodem::ShortFile>& endedShort)
{
    FetchedFile f;
    if (endedShort)
        f.arrivedShort = endedShort->arrived;
    f.completed = completed;
    f.files = int(std::max(files.size(), headers.size()));
    if (!headers.isEmpty()) {
        f.headerName = headers.first().name;
        f.announcedText = headers.first().sizeText;
        if (headers.first().sizeKnown)
            f.announcedSize = headers.first().size;
    }
    if (files.size() == 1)
        f.storedSize = GetFileSize(files.first());
    return f;
}

} // namespace

FetchedFile TMainF::fetchedFile()
{
    if (!IPConnection)
        return m_serialFetched;
    if (!DownloadF)
        return {};
    return fetchedOf(DeviceTransferOk, DownloadF->ReceivedFiles(), DownloadF->ReceivedHeaders(),
        DownloadF->ReceivedShort());
}

void TMainF::DYModemError(int code, int count)
{
    TransferInfo2->setText(ErrorEventText(code, count));
}

void TMainF::DYModemFileInfo(const QString& name, int64_t size)
{
    // The name actually written: the engine picks a new one when the file exists.
    m_fetchedPath = name;
    m_fetchedSize = size;
    SetProgress64(TransferProgress, size, 0);
}

void TMainF::DYModemPacketEvent(int, int64_t bytes)
{
    SetProgress64(TransferProgress, m_fetchedSize, bytes);
}

void TMainF::DYModemTransferEnd(int exitCode)
{
    m_serialFetchRunning = false;
    // Noted now, while the component is the one that ran: the session judges it at its next tick
    // by the same check as a fetch over TCP.
    const bool completed = exitCode == ecSuccess && DYModem;
    m_serialFetched = DYModem
        ? fetchedOf(completed, DYModem->Files(), DYModem->Headers(), DYModem->Shortfall())
        : FetchedFile {};
    if (completed)
        SetProgress64(TransferProgress, 1, 1);
    DeviceTransferOk = completed;
    DeviceTransferDone = true;
}
