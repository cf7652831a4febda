#include "transfer/SerZmodem.h"

#include "transfer/SerCrc.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodemFrame.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <cstring>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

using namespace zmodem;

namespace {

constexpr int FileInfoSize = 1024;
constexpr int MaxSendBlock = 1024;
// Senders with 8 KB blocks are common; the receiver takes their subpackets whole.
constexpr int MaxReceiveBlock = 8192;
constexpr int AttnSize = 1024;
constexpr int ReceiveStartupAttempts = 11;
// How long in all the receiver listens for "OO" after the sender's ZFIN (or Timeout, when that is
// shorter). Every file is in by then; common senders end as soon as they have written "OO" and often
// take it off the line with them, so the wait only has to be long enough for an "OO" that does come.
constexpr int ConfirmWaitMs = 1500;
// ZFINs the receiver sends, at most, when the sender's ZFIN comes again instead of "OO".
constexpr int ConfirmTries = 3;
constexpr int EotPauseMs = 500;
// After a ZRINIT that may be stale, how long the sender listens for a reply to its offer before offering again.
constexpr int OfferQuietMs = 5000;
// After a ZEOF ahead of the file, how long the receiver lets a resend request already on its way take effect.
constexpr int EofQuietMs = 1000;
constexpr int ProgressIntervalMs = 100;
// Silence inside a file after which the receiver asks for the data again: a header lost whole (its start
// dropped) leaves a sender waiting for an answer, and common senders give up after ten seconds.
constexpr int ResyncQuietMs = 5000;
// Positions travel in 32 bits.
constexpr int64_t MaxFileSize = 0xFFFFFFFFll;
constexpr uint8_t ReceiverFlags = CANFDX | CANOVIO | CANFC32;

// A silent Timeout while a file is being received: the receiver asks for the data again.
struct ResyncTimeout {};

// How the receiver answered the end of a frame: acknowledged it, asked for another position, or skipped the file.
enum class SyncResult { Acked, Repositioned, Skipped };

}  // namespace

// The worker of one ZMODEM transfer: the sender and the receiver state machines over the framing layer.
class TSerZModemThread final : public TSerProtocolThread {
public:
    explicit TSerZModemThread(TSerZModem* owner);

protected:
    int ReadChar() override;
    void Upload() override;
    void Download() override;
    void Initialize() override;
    void RemoteCan() override;

private:
    // The framing layer's view of this worker.
    struct Link final : TZModemLink {
        explicit Link(TSerZModemThread& worker)
            : t(worker)
        {
        }
        int ReadChar() override { return t.ReadChar(); }
        int PeekChar() override { return t.TSerProtocolThread::PeekChar(); }
        int ReadPlain(uint8_t* out, int max) override
        {
            auto [data, size] = t.Buffered();
            const size_t limit = std::min(size, size_t(std::max(max, 0)));
            size_t n = 0;
            while (n < limit && !TZModemFrame::NeedsDecoding(data[n]))
                ++n;
            if (n == 0)
                return 0; // an empty buffer may have no storage at all
            std::memcpy(out, data, n);
            t.Consume(n);
            return int(n);
        }
        void WriteBuf(const uint8_t* data, int count) override { t.TSerProtocolThread::WriteBuf(data, count); }
        [[noreturn]] void SetExitCode(int code) override { t.TSerProtocolThread::SetExitCode(code); }
        void ErrorEvent(int code) override { t.TSerProtocolThread::ErrorEvent(code, false); }
        void PurgeRead() override { t.TSerProtocolThread::PurgeRead(); }
        void PurgeWrite() override { t.TSerProtocolThread::PurgeWrite(); }
        void Pause(int ms) override { SysDelay(ms); }
        TSerZModemThread& t;
    };

    // Turns a silent Timeout into ResyncTimeout while it lives (only inside a file being received).
    struct ResyncScope {
        explicit ResyncScope(TSerZModemThread& worker)
            : t(worker)
        {
            t.m_resyncOnTimeout = true;
        }
        ~ResyncScope() { t.m_resyncOnTimeout = false; }
        TSerZModemThread& t;
    };

    // Sender.
    void RemoteStartup();
    void WriteFile(const QString& path);
    void NewFilePos(const uint8_t hdr[4], int64_t size);
    SyncResult SyncWithReceiver();
    [[noreturn]] void WriteEot(int exitCode = ecSuccess);
    // Sends a header and reads the answers until the peer's ZFIN, which finish answers and ends the
    // thread with; a ZNAK, or an answer asksAgain returns true for, sends the header again.
    [[noreturn]] void SendUntilFin(const std::function<void()>& send, const std::function<void()>& finish,
        const std::function<bool(int)>& asksAgain);
    void SendOffer(const QByteArray& info);
    uint32_t FileCRC32(const QString& path);
    void WaitForOutputRoom(int block);

    // Receiver.
    void ReceiveStartup();
    QString ReadFile(const QString& folder);
    void SendPosition(int64_t pos, int type);
    void ResyncAfterSilence(int64_t pos);
    void Store(const uint8_t* data, int count, int64_t& pos);
    void ReceiveConfirm();
    [[noreturn]] void EndOfSession();
    void ReceiveCommand();

    // Events and results, run on the UI thread while the worker waits.
    void FileInfo(const QString& name, int64_t size);
    void BeforeFileRead(const QString& name, int64_t size);
    void FileProgress(int64_t byteCount, bool fileEnd);
    void FileSkipped(const QString& path);
    void FileReceived(const QString& path);

    TSerZModem* owner() const { return static_cast<TSerZModem*>(FOwner); }
    void SendHex(int type, uint32_t value);
    void SendBinary(int type, uint32_t value);

    Link m_link;
    TZModemFrame m_frame;
    const QStringList m_files;
    const QString m_targetFolder;
    bool m_resyncOnTimeout = false;
    QElapsedTimer m_progressTimer;

    std::vector<uint8_t> FData;
    uint8_t FAttn[AttnSize] = {};
    int FDataCount = 0;
    int FRxBufSize = 0;
    bool FFrameCRCW = false;
    bool FCanResume = false;
    QByteArray FRxFileName;
    int64_t FRxFileSize = 0;
    QString FFileName;
    int64_t FFileSize = 0;
    int64_t FByteCount = 0;
    int64_t m_lastRepositioned = -1; // the sender's last position asked for by the receiver
};

// ---------------------------------------------------------------------------------------------------
// The component

TSerZModem::TSerZModem(QObject* parent)
    : TSerProtocol(parent)
{
}

TSerZModem::~TSerZModem()
{
    Shutdown();
}

void TSerZModem::Execute()
{
    CheckActive();
    if (FMode == tmDownload)
        m_files.clear();
    m_skippedFiles.clear();
    TSerProtocol::Execute();
}

std::unique_ptr<TSerProtocolThread> TSerZModem::CreateThread()
{
    return std::make_unique<TSerZModemThread>(this);
}

// ---------------------------------------------------------------------------------------------------
// File information and names

namespace zmodem {

QByteArray BuildFileInfo(const QString& path, int64_t size, int64_t mtimeUtc)
{
    // The name as the file system spells it, so that the receiving side decodes it back the same way.
    QByteArray info = QFile::encodeName(QFileInfo(path).fileName().toLower());
    info.truncate(FileInfoSize - 40);
    info += '\0';
    info += QByteArray::number(qint64(size));
    info += ' ';
    info += QByteArray::number(qint64(std::max<int64_t>(mtimeUtc, 0)), 8);
    info.append(FileInfoSize - info.size(), '\0');
    return info;
}

}  // namespace zmodem

// ---------------------------------------------------------------------------------------------------
// The worker: common

TSerZModemThread::TSerZModemThread(TSerZModem* owner)
    : TSerProtocolThread(owner)
    , m_link(*this)
    , m_frame(m_link)
    , m_files(owner->m_files)
    , m_targetFolder(owner->m_targetFolder)
    , FData(MaxReceiveBlock)
{
    // Every damaged header is answered at once, as the other side would answer ours: it waits for that
    // answer.
    m_frame.ReportBadHeaders = true;
}

void TSerZModemThread::Initialize()
{
    TSerProtocolThread::Initialize();
    std::fill(std::begin(FAttn), std::end(FAttn), 0);
    m_frame.FLastsent = 0;
    m_progressTimer.invalidate();
}

int TSerZModemThread::ReadChar()
{
    for (;;) {
        int c = ReadCharTimed(m_resyncOnTimeout ? std::min(FTimeout, ResyncQuietMs) : FTimeout);
        if (c >= 0)
            return c;
        ErrorEvent(erTimeout, false);
        if (m_resyncOnTimeout)
            throw ResyncTimeout{};
    }
}

void TSerZModemThread::RemoteCan()
{
    m_frame.RemoteCan();
}

void TSerZModemThread::SendHex(int type, uint32_t value)
{
    uint8_t hdr[4];
    LongintToHeader(value, hdr);
    m_frame.WriteHexHeader(type, hdr);
}

void TSerZModemThread::SendBinary(int type, uint32_t value)
{
    uint8_t hdr[4];
    LongintToHeader(value, hdr);
    m_frame.WriteBinaryHeader(type, hdr);
}

void TSerZModemThread::FileInfo(const QString& name, int64_t size)
{
    FFileName = name;
    FFileSize = size;
    TSerZModem* zm = owner();
    Synchronize([zm, name, size] {
        if (zm->OnFileInfo)
            zm->CallHandler([&] { zm->OnFileInfo(zm, name, size); });
    });
}

void TSerZModemThread::BeforeFileRead(const QString& name, int64_t size)
{
    FFileName = name;
    FFileSize = size;
    TSerZModem* zm = owner();
    Synchronize([zm, name, size] {
        if (zm->OnBeforeFileRead)
            zm->CallHandler([&] { zm->OnBeforeFileRead(zm, name, size); });
    });
}

void TSerZModemThread::FileProgress(int64_t byteCount, bool fileEnd)
{
    // Every event waits for the UI thread, so they are spaced out; the position at a file's end always goes.
    if (!fileEnd && m_progressTimer.isValid() && m_progressTimer.elapsed() < ProgressIntervalMs)
        return;
    m_progressTimer.start();
    FByteCount = byteCount;
    TSerZModem* zm = owner();
    Synchronize([zm, byteCount] {
        if (zm->OnFileProgress)
            zm->CallHandler([&] { zm->OnFileProgress(zm, byteCount); });
    });
}

void TSerZModemThread::FileSkipped(const QString& path)
{
    TSerZModem* zm = owner();
    Synchronize([zm, path] { zm->m_skippedFiles.append(path); });
}

void TSerZModemThread::FileReceived(const QString& path)
{
    TSerZModem* zm = owner();
    Synchronize([zm, path] { zm->m_files.append(path); });
}

// ---------------------------------------------------------------------------------------------------
// Sender

void TSerZModemThread::Upload()
{
    m_frame.FLastsent = 0;
    m_frame.PurgeOnBadHeader = true;
    if (m_files.isEmpty())
        SetExitCode(ecSuccess);
    RemoteStartup();
    for (const QString& path : m_files) {
        if (QFileInfo(path).isFile())
            WriteFile(path);
        else
            FileSkipped(path);
    }
    WriteEot();
}

void TSerZModemThread::RemoteStartup()
{
    WriteBuf("rz\r", 3);
    SendHex(ZRQINIT, 0);
    uint8_t hdr[4];
    for (;;) {
        switch (m_frame.ReadHeader(hdr)) {
        case ZRINIT:
            FRxBufSize = hdr[0] | hdr[1] << 8;
            m_frame.FUseCRC32 = (hdr[ZF0] & CANFC32) != 0;
            m_frame.EscapeControls = (hdr[ZF0] & ESCCTL) != 0;
            return;
        case ZCHALLENGE:
            m_frame.WriteHexHeader(ZACK, hdr);
            break;
        case ZCOMMAND:
            SendHex(ZRQINIT, 0);
            break;
        case ZRQINIT:
            break;
        case ZBADHEADER:
            SendHex(ZNAK, 0);
            break;
        default:
            m_frame.WriteHexHeader(ZNAK, hdr);
            ErrorEvent(erHeaderError, false);
            break;
        }
    }
}

void TSerZModemThread::SendOffer(const QByteArray& info)
{
    uint8_t hdr[4] = { 0, 0, 0, ZCRESUM };
    m_frame.WriteBinaryHeader(ZFILE, hdr);
    m_frame.WriteData(reinterpret_cast<const uint8_t*>(info.constData()), int(info.size()), ZCRCW);
}

uint32_t TSerZModemThread::FileCRC32(const QString& path)
{
    QFile file(path);
    uint32_t crc = 0xFFFFFFFFu;
    if (file.open(QIODevice::ReadOnly)) {
        std::vector<char> buf(65536);
        qint64 n;
        while ((n = file.read(buf.data(), qint64(buf.size()))) > 0) {
            for (qint64 i = 0; i < n; ++i)
                crc = CalcCRC32(uint8_t(buf[size_t(i)]), crc);
        }
    }
    return ~crc;
}

void TSerZModemThread::NewFilePos(const uint8_t hdr[4], int64_t size)
{
    PurgeRead();
    PurgeWrite();
    uint32_t pos = LongintFromHeader(hdr);
    if (int64_t(pos) > size || !FStream->seek(pos)) {
        m_frame.WriteHexHeader(ZFERR, hdr);
        SetExitCode(ecSeekError);
    }
    // A position past the last one asked for means the data before it got through.
    if (int64_t(pos) > m_lastRepositioned)
        ProgressMade();
    m_lastRepositioned = pos;
    SendBinary(ZDATA, pos);
    FFrameCRCW = true;
}

SyncResult TSerZModemThread::SyncWithReceiver()
{
    uint8_t hdr[4];
    for (;;) {
        switch (m_frame.ReadHeader(hdr)) {
        case ZACK:
            ProgressMade();
            return SyncResult::Acked;
        case ZRPOS:
            NewFilePos(hdr, FFileSize);
            return SyncResult::Repositioned;
        case ZSKIP:
            return SyncResult::Skipped;
        case ZCAN:
            SetExitCode(ecRemoteCancel);
        case ZABORT:
            WriteEot(ecRemoteCancel);
        default:
            SendBinary(ZNAK, 0);
            break;
        }
    }
}

void TSerZModemThread::WaitForOutputRoom(int block)
{
    // Keeps the line busy with about two subpackets queued, so that a resend request is still answered soon.
    for (;;) {
        if (CancelRequested())
            EndOnCancel();
        if (OutputQueued() <= 2 * block)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TSerZModemThread::WriteFile(const QString& path)
{
    QFileInfo fi(path);
    const int64_t size = fi.size();
    if (size > MaxFileSize) {
        RemoteCan();
        SetExitCode(ecOpenError);
    }
    const QByteArray info = BuildFileInfo(path, size, fi.lastModified().toSecsSinceEpoch());
    OpenStream(path);
    FileInfo(path, size);
    m_lastRepositioned = -1;
    const int block = FRxBufSize >= 1 && FRxBufSize <= MaxSendBlock ? FRxBufSize : MaxSendBlock;

    // The offer, until the receiver names the position to start from or skips the file.
    uint8_t hdr[4];
    bool accepted = false;
    while (!accepted) {
        SendOffer(info);
        bool answered = false;
        while (!answered && !accepted) {
            switch (m_frame.ReadHeader(hdr)) {
            case ZSKIP:
                CloseStream();
                FileSkipped(path);
                return;
            case ZNAK:
                ErrorEvent(erNakReceived, false);
                answered = true;
                break;
            case ZRINIT:
                // Often a second answer to the start-up; when nothing else follows, the offer was lost.
                answered = !WaitForChar(OfferQuietMs);
                break;
            case ZRPOS:
                NewFilePos(hdr, size);
                FFrameCRCW = false;
                accepted = true;
                break;
            case ZCRC:
                SendHex(ZCRC, FileCRC32(path));
                break;
            case ZBADHEADER:
                // Most likely the answer to the offer: ask for it by offering again.
                answered = true;
                break;
            default:
                break;
            }
        }
    }

    // The data, repositioned by the receiver's ZRPOS, then the end of the file.
    for (;;) {
        WaitForOutputRoom(block);
        std::fill(FData.begin(), FData.begin() + block, 0);
        const int64_t pos = FStream->pos();
        const qint64 n = FStream->read(reinterpret_cast<char*>(FData.data()), block);
        if (n < 0 || (n < block && pos + n < size)) {
            // Unreadable, or the file shrank while it was being sent.
            RemoteCan();
            SetExitCode(ecReadError);
        }
        uint8_t end;
        if (FFrameCRCW) {
            end = ZCRCW;
            FFrameCRCW = false;
        } else {
            end = pos + n >= size ? ZCRCE : ZCRCG;
        }
        m_frame.WriteData(FData.data(), int(n), end);
        FileProgress(pos + n, pos + n >= size);

        if (end == ZCRCW) {
            SyncResult sync = SyncWithReceiver();
            if (sync == SyncResult::Skipped) {
                CloseStream();
                FileSkipped(path);
                return;
            }
            FFrameCRCW = false;
            // ZCRCW ended the frame: more data needs a new ZDATA header; at the end of the file ZEOF follows.
            if (sync == SyncResult::Acked && pos + n < size)
                SendBinary(ZDATA, uint32_t(FStream->pos()));
            else if (sync == SyncResult::Acked)
                end = ZCRCE;
        }
        bool interrupted = false;
        while (PeekChar() >= 0) {
            int c = PeekChar();
            if (c == CAN || c == ZPAD) {
                std::fill(FData.begin(), FData.end(), 0);
                PurgeWrite();
                m_frame.WriteData(FData.data(), 0, ZCRCE);
                SyncResult sync = SyncWithReceiver();
                if (sync == SyncResult::Skipped) {
                    CloseStream();
                    FileSkipped(path);
                    return;
                }
                if (sync == SyncResult::Acked)
                    SendBinary(ZDATA, uint32_t(FStream->pos()));
                interrupted = true;
                break;
            }
            ReadChar();
        }
        if (interrupted || end != ZCRCE)
            continue;

        // End of file: ZEOF until the receiver is ready for the next file or asks for data again.
        bool resumeData = false;
        while (!resumeData) {
            SendBinary(ZEOF, uint32_t(FStream->pos()));
            bool resend = false;
            while (!resend && !resumeData) {
                switch (m_frame.ReadHeader(hdr)) {
                case ZNAK:
                    ErrorEvent(erNakReceived, false);
                    resend = true;
                    break;
                case ZRPOS:
                    NewFilePos(hdr, size);
                    resumeData = true;
                    break;
                case ZFERR:
                    RemoteCan();
                    SetExitCode(ecRemoteFileError);
                case ZRINIT:
                    CloseStream();
                    return;
                case ZSKIP:
                    CloseStream();
                    FileSkipped(path);
                    return;
                default:
                    resend = true;
                    break;
                }
            }
        }
    }
}

void TSerZModemThread::WriteEot(int exitCode)
{
    SendUntilFin([this] { SendBinary(ZFIN, 0); },
        [this, exitCode] {
            WriteBuf("OO", 2);
            SysDelay(EotPauseMs);
            SetExitCode(exitCode);
        },
        [this](int type) {
            // The receiver is still waiting for the end of the session (our ZFIN was lost), or its answer
            // was damaged.
            if (type == ZRINIT || type == ZBADHEADER)
                return true;
            SendBinary(ZNAK, 0);
            ErrorEvent(erHeaderError, false);
            return false;
        });
}

void TSerZModemThread::SendUntilFin(const std::function<void()>& send, const std::function<void()>& finish,
    const std::function<bool(int)>& asksAgain)
{
    uint8_t hdr[4];
    for (;;) {
        send();
        bool resend = false;
        while (!resend) {
            const int type = m_frame.ReadHeader(hdr);
            if (type == ZNAK) {
                ErrorEvent(erNakReceived, false);
                resend = true;
            } else if (type == ZFIN) {
                finish();
                resend = true;
            } else {
                resend = asksAgain(type);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Receiver

void TSerZModemThread::Download()
{
    const QString folder = AddPathSlash(m_targetFolder);
    m_frame.FLastsent = 0;
    for (;;) {
        QString path = ReadFile(folder);
        if (!path.isEmpty())
            FileReceived(path);
    }
}

void TSerZModemThread::ReceiveStartup()
{
    uint8_t hdr[4];
    int count = 0;
    for (int attempt = 0; attempt < ReceiveStartupAttempts; ++attempt) {
        SendHex(ZRINIT, uint32_t(ReceiverFlags) << 24);
        bool nak = false;
        while (!nak) {
            switch (m_frame.ReadHeader(hdr)) {
            case ZRQINIT:
                SendHex(ZRINIT, uint32_t(ReceiverFlags) << 24);
                break;
            case ZSINIT:
                std::fill(std::begin(FAttn), std::end(FAttn), 0);
                if (m_frame.ReadData(FAttn, AttnSize, count) == GOTCRCW) {
                    m_frame.WriteHexHeader(ZACK, hdr);
                } else {
                    m_frame.WriteHexHeader(ZNAK, hdr);
                    ErrorEvent(erBadPacket, false);
                }
                break;
            case ZFILE:
                FCanResume = hdr[ZF0] == ZCRESUM;
                if (m_frame.ReadData(FData.data(), FileInfoSize, count) == GOTCRCW) {
                    ProgressMade();
                    FDataCount = count;
                    return;
                }
                m_frame.WriteHexHeader(ZNAK, hdr);
                ErrorEvent(erBadPacket, false);
                break;
            case ZNAK:
                ErrorEvent(erNakReceived, false);
                nak = true;
                break;
            case ZFIN:
                EndOfSession();
            case ZCAN:
                SetExitCode(ecRemoteCancel);
            case ZFREECNT: {
                QStorageInfo storage(m_targetFolder);
                int64_t free = storage.isValid() ? storage.bytesAvailable() : 0;
                SendHex(ZACK, uint32_t(std::clamp<int64_t>(free, 0, MaxFileSize)));
                break;
            }
            case ZCOMMAND:
                ReceiveCommand();
                m_frame.WriteHexHeader(ZNAK, hdr);
                ErrorEvent(erCommandRefused, false);
                break;
            case ZBADHEADER:
                // Most likely the offer (or the end of the session): the sender repeats it at once on a ZNAK.
                SendHex(ZNAK, 0);
                break;
            default:
                ErrorEvent(erHeaderError, false);
                break;
            }
        }
    }
    SetExitCode(ecInvalidStart);
}

void TSerZModemThread::SendPosition(int64_t pos, int type)
{
    // Hex, so that a sender that is still streaming notices it.
    SendHex(type, uint32_t(pos));
}

void TSerZModemThread::ResyncAfterSilence(int64_t pos)
{
    // A sender that honours flow control and met a stray XOFF from the line waits for an XON before anything.
    const uint8_t xon = XON;
    WriteBuf(&xon, 1);
    SendPosition(pos, ZRPOS);
}

void TSerZModemThread::Store(const uint8_t* data, int count, int64_t& pos)
{
    if (pos + count > MaxFileSize || FStream->write(reinterpret_cast<const char*>(data), count) != count) {
        RemoteCan();
        SetExitCode(ecWriteError);
    }
    pos += count;
    FileProgress(pos, false);
}

QString TSerZModemThread::ReadFile(const QString& folder)
{
    ReceiveStartup();
    // The file information has the layout of a YMODEM header block: name, NUL, decimal size, ...
    const xymodem::BlockZeroInfo info = xymodem::ParseBlockZero(FData.data(), FDataCount);
    FRxFileName = info.name;
    FRxFileSize = info.size;
    QString path = folder + xymodem::SafeReceivedName(FRxFileName);
    BeforeFileRead(path, FRxFileSize);

    // Crash recovery: a shorter file of that name is the start of this one, when it is a regular file
    // itself; a link is never followed, whatever it leads to. Anything else of that name is kept and
    // the data goes beside it.
    bool resumed = FCanResume && ResumeStream(path);
    if (resumed && FStream->size() >= FRxFileSize) {
        CloseStream();
        resumed = false;
    }
    if (!resumed)
        path = CreateStream(path);
    if (!FStream->seek(FStream->size())) {
        SendHex(ZSKIP, 0);
        ErrorEvent(erPositionError, false);
        CloseStream();
        return {};
    }
    FileInfo(path, FRxFileSize);

    int64_t pos = FStream->pos();
    uint8_t hdr[4];
    int count = 0;
    SendPosition(pos, ZRPOS);
    for (;;) {
        int type;
        try {
            ResyncScope scope(*this);
            type = m_frame.ReadHeader(hdr);
        } catch (const ResyncTimeout&) {
            ResyncAfterSilence(pos);
            continue;
        }
        switch (type) {
        case ZNAK:
            ErrorEvent(erNakReceived, false);
            SendPosition(pos, ZRPOS);
            break;
        case ZBADHEADER:
            // A damaged ZDATA or ZEOF: the sender waits for an answer, or streams data that cannot be placed.
            m_frame.PutString(FAttn, AttnSize);
            SendPosition(pos, ZRPOS);
            break;
        case ZDATA: {
            if (LongintFromHeader(hdr) != uint32_t(pos)) {
                // Data for another place (our resend request crossed it): ask again, skip its subpackets.
                ErrorEvent(erPositionError, false);
                m_frame.PutString(FAttn, AttnSize);
                SendPosition(pos, ZRPOS);
                break;
            }
            bool frameEnded = false;
            while (!frameEnded) {
                int end;
                try {
                    ResyncScope scope(*this);
                    end = m_frame.ReadData(FData.data(), MaxReceiveBlock, count);
                } catch (const ResyncTimeout&) {
                    ResyncAfterSilence(pos);
                    break;
                }
                if (end < 0) {
                    ErrorEvent(erBadPacket, false);
                    m_frame.PutString(FAttn, AttnSize);
                    SendPosition(pos, ZRPOS);
                    break;
                }
                Store(FData.data(), count, pos);
                ProgressMade();
                if (end == GOTCRCQ || end == GOTCRCW)
                    SendPosition(pos, ZACK);
                frameEnded = end == GOTCRCE || end == GOTCRCW;
            }
            break;
        }
        case ZFILE:
            // The offer again: our answer to it was lost.
            if (m_frame.ReadData(FData.data(), FileInfoSize, count) == GOTCRCW)
                SendPosition(pos, ZRPOS);
            break;
        case ZEOF:
            if (LongintFromHeader(hdr) == uint32_t(pos)) {
                if (!FStream->flush()) {
                    RemoteCan();
                    SetExitCode(ecWriteError);
                }
                FileProgress(pos, true);
                if (!CloseStream()) {
                    RemoteCan();
                    SetExitCode(ecWriteError);
                }
                return path;
            }
            // The sender is ahead of the file: unless its answer to a resend request is already coming, ask again.
            ErrorEvent(erPositionError, false);
            if (!WaitForChar(EofQuietMs))
                SendPosition(pos, ZRPOS);
            break;
        default:
            break;
        }
    }
}

void TSerZModemThread::ReceiveConfirm()
{
    // The sender's ZFIN says every file is in: from here nothing that happens on the line (no "OO", a
    // hang-up, a cancel) can undo the session, so nothing here ends it otherwise.
    PurgeRead();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline
        = Clock::now() + std::chrono::milliseconds(std::min(ConfirmWaitMs, FTimeout));
    int os = 0;
    for (int tries = 0; tries < ConfirmTries; ++tries) {
        SendHex(ZFIN, 0);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (CancelRequested() || left <= 0)
                return;
            if (PeekChar() >= 0 || WaitForChar(int(left)))
                break;
        }
        while (PeekChar() >= 0) {
            // Taken without ReadChar, which would end the transfer on a closed port.
            const int c = PeekChar() & 0x7F;
            Consume(1);
            if (c == XON || c == XOFF)
                continue;
            if (c == 'O') {
                if (++os == 2)
                    return;
            } else {
                os = 0;
            }
        }
    }
}

void TSerZModemThread::EndOfSession()
{
    ReceiveConfirm();
    SetExitCode(ecSuccess);
}

void TSerZModemThread::ReceiveCommand()
{
    // Commands from the line are never carried out; the sender hears "done" and goes on.
    int count = 0;
    if (m_frame.ReadData(FData.data(), FileInfoSize, count) != GOTCRCW)
        return;
    SendUntilFin([this] { SendHex(ZCOMPL, 0); }, [this] { EndOfSession(); }, [](int) { return false; });
}
