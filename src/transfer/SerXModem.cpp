#include "SerXModem.h"

#include "transfer/SerCrc.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <functional>

using namespace xymodem;

namespace {

// The longest block on the wire: header, 1024 data bytes and a CRC-16.
constexpr int MaxBlockBytes = 3 + 1024 + 2;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Names and header blocks from the line

QString xymodem::ShortFileText(const ShortFile& file)
{
    return QStringLiteral("\"%1\": only %2 of the %3 bytes announced arrived")
        .arg(QFileInfo(file.path).fileName())
        .arg(file.arrived)
        .arg(file.announced);
}

BlockZeroInfo xymodem::ParseBlockZero(const uint8_t* data, int length)
{
    BlockZeroInfo info;
    int nul = 0;
    while (nul < length && data[nul] != 0)
        ++nul;
    info.name = QByteArray(reinterpret_cast<const char*>(data), nul);
    // The size field runs to the blank before the next field or to the NUL that ends them all.
    const int start = std::min(nul + 1, length);
    int end = start;
    while (end < length && data[end] != ' ' && data[end] != 0)
        ++end;
    info.sizeText = QByteArray(reinterpret_cast<const char*>(data + start), end - start);
    // At most 18 digits: every such number fits, and a longer one is not a size we could store.
    int digits = 0;
    while (start + digits < length && data[start + digits] >= '0' && data[start + digits] <= '9')
        ++digits;
    if (digits == 0 || digits > MaxSizeDigits)
        return info;
    for (int i = start; i < start + digits; ++i)
        info.size = info.size * 10 + (data[i] - '0');
    info.sizeKnown = true;
    return info;
}

// ---------------------------------------------------------------------------------------------------
// The block engine shared by both workers

class TSerXYModemThread : public TSerProtocolThread {
public:
    TSerXYModemThread(TSerXYModem* owner, bool gAllowed);

protected:
    void RemoteCan() override;

    void WriteFile(const QString& name);
    // Receives one file; returns the path written. `sizeKnown` false stores whole blocks. With
    // `replace`, a file at `name` is replaced once the new one is whole; otherwise the data goes beside it.
    QString ReadFile(
        const QString& name, int64_t size, bool sizeKnown, uint8_t startChar, bool replace = false);
    // Sends FPacket as one block until it is acknowledged. With `quietEnd` > 0, that many silent
    // waits end it as if acknowledged (for the closing block, whose ACK a receiver may lose as it exits).
    void WritePacket(int number, int size, uint8_t startChar, int quietEnd = 0);
    // The same for a block framed already; `meanwhile` runs once, after the first send, while the
    // receiver's answer is on its way.
    void WriteFramed(const uint8_t* block, int length, uint8_t startChar, bool firstBlock, int quietEnd,
        const std::function<void()>& meanwhile = {});
    // Frames FPacket as block `number` of `size` bytes into `block`: header, data and check; returns
    // the length on the wire.
    int FrameBlock(uint8_t* block, int number, int size, uint8_t startChar) const;
    // Reads one block into FPacket; returns its length, or -1 for an EOT (acknowledged).
    // `repeat` is sent again after each silent RepeatStartMs (the start character before the first
    // block, NAK later; none in streaming mode).
    int ReadPacket(int expected, uint8_t startChar, int repeat);
    uint8_t RemoteTxStartup();
    // Asks for the sender's first block until a byte comes. `closeEnds`: a link that closes before any
    // byte came ends the transfer as a success (a batch whose sender closed after its last whole file).
    void RemoteRxStartup(uint8_t startChar, bool closeEnds = false);
    void WriteEOT();
    void ResetPacket() { std::memset(FPacket, 0, sizeof FPacket); }
    void FileInfo(const QString& name, int64_t size);
    void PacketEvent(int packet, int64_t bytes);
    void Fail(int code)
    {
        RemoteCan();
        SetExitCode(code);
    }

    uint8_t FPacket[1024] = {};
    int FPacketNum = 0;
    int64_t FByteCount = 0;
    QString FFileName;
    int64_t FFileSize = 0;

private:
    // Waits for a byte; after each silent RepeatStartMs sends `repeat` (when >= 0) again, and counts
    // erTimeout once per silent Timeout.
    int WaitByte(int repeat);
    // Within a block: the next byte, or -1 after BlockByteTimeoutMs of silence.
    int BlockByte() { return Track(ReadCharTimed(std::min(BlockByteTimeoutMs, FTimeout))); }
    // Watches a bad block and its remains for the other side's cancel, which a sender may send in the
    // middle of a block: a run of CANs too long to be data (a pair is common in data).
    int Track(int c)
    {
        m_canRun = c == CAN ? m_canRun + 1 : 0;
        m_cancelSeen |= m_canRun >= CancelRunInBlock;
        return c;
    }
    // After a CAN: true when the other side means it (a second CAN, or silence); else the byte that
    // came instead is left in `next`.
    bool CancelFollows(int& next);
    // Discards input until the line has been quiet for PurgeQuietMs; returns the bytes discarded.
    int PurgeUntilQuiet();
    // A bad or incomplete block: count it, discard its remains, then ask for it again with `reply`
    // (or give up in streaming mode). With `noiseReply` >= 0, short remains were line noise before
    // any block, answered with `noiseReply` instead. Returns the bytes discarded.
    int RejectBlock(int errorCode, uint8_t startChar, int noiseReply = -1);
    void Reply(uint8_t startChar, uint8_t byte)
    {
        if (startChar != GSTART)
            WriteChar(byte);
    }

    TSerXYModem* const m_owner;
    const bool m_gAllowed;
    const bool m_fileInfoBound;
    const bool m_packetBound;
    int m_pendingByte = -1;  // a byte read ahead that the next header read takes first
    int m_canRun = 0;
    bool m_cancelSeen = false;
};

TSerXYModemThread::TSerXYModemThread(TSerXYModem* owner, bool gAllowed)
    : TSerProtocolThread(owner), m_owner(owner), m_gAllowed(gAllowed), m_fileInfoBound(bool(owner->OnFileInfo)),
      m_packetBound(bool(owner->OnPacketEvent))
{
}

void TSerXYModemThread::RemoteCan()
{
    const uint8_t seq[2] = {CAN, CAN};
    WriteBuf(seq, 2);
}

void TSerXYModemThread::FileInfo(const QString& name, int64_t size)
{
    FFileName = name;
    FFileSize = size;
    if (!m_fileInfoBound)
        return;
    TSerXYModem* owner = m_owner;
    Synchronize([owner, name, size] { owner->CallHandler([&] { owner->OnFileInfo(owner, name, size); }); });
}

void TSerXYModemThread::PacketEvent(int packet, int64_t bytes)
{
    FPacketNum = packet;
    FByteCount = bytes;
    if (!m_packetBound)
        return;
    TSerXYModem* owner = m_owner;
    Synchronize([owner, packet, bytes] {
        owner->CallHandler([&] { owner->OnPacketEvent(owner, packet, bytes); });
    });
}

int TSerXYModemThread::WaitByte(int repeat)
{
    if (m_pendingByte >= 0) {
        int c = m_pendingByte;
        m_pendingByte = -1;
        return c;
    }
    int silent = 0;
    for (;;) {
        int slice = repeat >= 0 ? std::min(RepeatStartMs, FTimeout - silent) : FTimeout;
        int c = ReadCharTimed(std::max(slice, 1));
        if (c >= 0)
            return c;
        silent += slice;
        if (silent >= FTimeout) {
            silent = 0;
            ErrorEvent(erTimeout, false);
        }
        if (repeat >= 0)
            WriteChar(repeat);
    }
}

bool TSerXYModemThread::CancelFollows(int& next)
{
    next = ReadCharTimed(std::min(BlockByteTimeoutMs, FTimeout));
    return next < 0 || next == CAN;
}

int TSerXYModemThread::PurgeUntilQuiet()
{
    int quiet = std::min(PurgeQuietMs, FTimeout);
    int discarded = 0;
    while (Track(ReadCharTimed(quiet)) >= 0)
        ++discarded;
    return discarded;
}

int TSerXYModemThread::RejectBlock(int errorCode, uint8_t startChar, int noiseReply)
{
    // A streaming sender never resends: the block is lost, and so is the file.
    int discarded = startChar != GSTART ? PurgeUntilQuiet() : 0;
    if (m_cancelSeen)
        SetExitCode(ecRemoteCancel);
    ErrorEvent(errorCode, true);
    if (startChar == GSTART)
        Fail(ecOutOfSync);
    // A sender that has not started yet would take a NAK for a request of checksum blocks.
    WriteChar(noiseReply >= 0 && discarded < NoiseBytes ? noiseReply : NAK);
    return discarded;
}

// ---------------------------------------------------------------------------------------------------
// Receiving

int TSerXYModemThread::ReadPacket(int expected, uint8_t startChar, int repeat)
{
    const bool crc = startChar != NAK;
    // A block of this number was asked for again; the sender has not answered with it yet.
    bool resendAsked = false;
    for (;;) {
        ResetPacket();
        m_canRun = 0;
        m_cancelSeen = false;
        int header = WaitByte(repeat);
        int length;
        if (header == SOH) {
            length = 128;
        } else if (header == STX) {
            length = 1024;
        } else if (header == EOT) {
            // A real EOT is followed by silence; bytes right behind it were a damaged block header. A
            // link that closes right behind it is silent for good: the EOT is real.
            int next = ReadCharOrSilence(std::min(EotQuietMs, FTimeout));
            if (next >= 0) {
                m_pendingByte = next;
                continue;
            }
            // A sender that answers our NAK with EOT took an earlier ACK for this block (it ran a
            // block ahead): the block never arrived, so the file would end short.
            if (resendAsked)
                Fail(ecOutOfSync);
            return -1;
        } else if (header == CAN) {
            int next;
            if (CancelFollows(next))
                SetExitCode(ecRemoteCancel);
            m_pendingByte = next;
            continue;
        } else {
            // Not a block start: a block that lost its header, or noise. Its remains are never read as
            // control bytes (data holds every byte value); they are discarded and the block asked for
            // again. Remains as long as a block were one, which the sender must now send again.
            Track(header);
            if (RejectBlock(erBadPacket, startChar, repeat) >= NoiseBytes)
                resendAsked = true;
            continue;
        }

        int number = BlockByte();
        int complement = number >= 0 ? BlockByte() : -1;
        bool complete = complement >= 0;
        uint16_t crc16 = 0;
        uint8_t sum = 0;
        for (int i = 0; complete && i < length; ++i) {
            int c = BlockByte();
            if (c < 0) {
                complete = false;
                break;
            }
            FPacket[i] = uint8_t(c);
            if (crc)
                crc16 = CalcCRC16(uint8_t(c), crc16);
            else
                sum = uint8_t(sum + c);
        }
        bool checkOk = false;
        if (complete) {
            if (crc) {
                int hi = BlockByte();
                int lo = hi >= 0 ? BlockByte() : -1;
                complete = lo >= 0;
                checkOk = complete && uint16_t((hi << 8) | lo) == crc16;
            } else {
                int c = BlockByte();
                complete = c >= 0;
                checkOk = complete && uint8_t(c) == sum;
            }
        }
        if (!complete) {
            RejectBlock(erTimeout, startChar);
            resendAsked = true;
            continue;
        }
        // Judge the number only on a block that arrived intact.
        if (!checkOk || ((number + complement) & 0xFF) != 0xFF) {
            RejectBlock(erBadPacket, startChar);
            resendAsked = true;
            continue;
        }
        if (number == (expected & 0xFF)) {
            ProgressMade();
            return length;
        }
        if (number == ((expected - 1) & 0xFF)) {
            // Our ACK was lost and the block came again: the sender is behind, not ahead.
            Reply(startChar, ACK);
            resendAsked = false;
            continue;
        }
        Fail(ecOutOfSync);
    }
}

QString TSerXYModemThread::ReadFile(
    const QString& name, int64_t size, bool sizeKnown, uint8_t startChar, bool replace)
{
    TSerXYModem* owner = m_owner;
    Synchronize([owner, name, size] {
        if (owner->OnBeforeFileRead)
            owner->CallHandler([&] { owner->OnBeforeFileRead(owner, name, size); });
    });
    // Beside anything of that name, a dangling link included: writing through it would leave the folder.
    const QString target = CreateStream(name, replace);
    FileInfo(target, size);
    WriteChar(startChar);
    int64_t position = 0;
    for (int count = 1;; ++count) {
        int repeat = startChar == GSTART ? -1 : (count == 1 ? startChar : NAK);
        int length = ReadPacket(count, startChar, repeat);
        if (length < 0) {
            if (EndedShort(sizeKnown, size, position)) {
                const ShortFile file { target, size, position };
                Synchronize([owner, file] { owner->m_shortfall = file; });
                Fail(ecShortFile);
            }
            if (!CloseStream())
                Fail(ecWriteError);
            WriteChar(ACK);
            return target;
        }
        int64_t store = length;
        if (sizeKnown)
            store = std::clamp<int64_t>(size - position, 0, length);
        if (store > 0 && FStream->write(reinterpret_cast<const char*>(FPacket), store) != store)
            Fail(ecWriteError);
        position += store;
        // The ACK goes first, so the sender's next block travels while the event is handled.
        Reply(startChar, ACK);
        PacketEvent(count, position);
    }
}

void TSerXYModemThread::RemoteRxStartup(uint8_t startChar, bool closeEnds)
{
    int wait = std::min(RxStartupWaitMs, FTimeout);
    for (int attempt = 0; attempt < RxStartupTries; ++attempt) {
        WriteChar(startChar);
        if (m_pendingByte >= 0 || WaitForChar(wait))
            return;
        if (closeEnds && LinkClosedAndRead())
            SetExitCode(ecSuccess);
        if (CancelRequested())
            ReadCharTimed(0);  // ends the transfer the one way a cancel ends it
        ErrorEvent(erTimeout, false);
    }
    SetExitCode(ecInvalidStart);
}

// ---------------------------------------------------------------------------------------------------
// Sending

uint8_t TSerXYModemThread::RemoteTxStartup()
{
    int tries = FStrict ? 10 : 1000;
    for (int i = 0; i < tries; ++i) {
        int c = ReadChar();
        if (c == NAK || c == CRCSTART)
            return uint8_t(c);
        if (c == GSTART && (FStrict || m_gAllowed))
            return GSTART;
        if (c == CAN) {
            int next;
            if (CancelFollows(next))
                SetExitCode(ecRemoteCancel);
        }
        if (c != GSTART && FStrict)
            ErrorEvent(erInvalidChar, false);
    }
    SetExitCode(ecOutOfSync);
}

int TSerXYModemThread::FrameBlock(uint8_t* block, int number, int size, uint8_t startChar) const
{
    block[0] = size == 128 ? SOH : STX;
    block[1] = uint8_t(number & 0xFF);
    block[2] = uint8_t(255 - (number & 0xFF));
    std::memcpy(block + 3, FPacket, size);
    int length = 3 + size;
    if (startChar == NAK) {
        uint8_t sum = 0;
        for (int i = 0; i < size; ++i)
            sum = uint8_t(sum + FPacket[i]);
        block[length++] = sum;
    } else {
        uint16_t crc = Crc16Of(FPacket, size);
        block[length++] = uint8_t(crc >> 8);
        block[length++] = uint8_t(crc);
    }
    return length;
}

void TSerXYModemThread::WritePacket(int number, int size, uint8_t startChar, int quietEnd)
{
    uint8_t block[MaxBlockBytes];
    int length = FrameBlock(block, number, size, startChar);
    // The first block of a file may meet a receiver still repeating its start character.
    WriteFramed(block, length, startChar, number <= 1, quietEnd);
}

void TSerXYModemThread::WriteFramed(const uint8_t* block, int length, uint8_t startChar, bool firstBlock,
    int quietEnd, const std::function<void()>& meanwhile)
{
    int quiet = 0;
    bool sent = false;
    for (;;) {
        if (CancelRequested())
            EndOnCancel();
        WriteBuf(block, length);
        if (!sent && meanwhile)
            meanwhile();
        sent = true;
        if (startChar == GSTART) {
            if (PeekChar() == CAN)
                SetExitCode(ecRemoteCancel);
            return;
        }
        bool resend = false;
        while (!resend) {
            // A receiver that lost the block says nothing; send it again as receivers expect.
            int c = ReadCharTimed(std::min(RepeatStartMs, FTimeout));
            if (c < 0) {
                if (quietEnd > 0 && ++quiet >= quietEnd)
                    return;
                ErrorEvent(erTimeout, true);
                resend = true;
            } else if (c == ACK) {
                ProgressMade();
                return;
            } else if (c == NAK) {
                ErrorEvent(erBadPacket, true);
                resend = true;
            } else if (c == CAN) {
                int next;
                if (CancelFollows(next))
                    SetExitCode(ecRemoteCancel);
            } else if (firstBlock && (c == CRCSTART || c == GSTART)) {
                resend = true;
            } else if (FStrict) {
                // Line noise is counted, not taken for the end of the transfer.
                ErrorEvent(erInvalidChar, true);
            }
        }
    }
}

void TSerXYModemThread::WriteEOT()
{
    int tries = FStrict ? 10 : 1000;
    int quiet = 0;
    for (int i = 0; i < tries; ++i) {
        WriteChar(EOT);
        int c = ReadCharTimed(std::min(RepeatStartMs, FTimeout));
        if (c == ACK)
            return;
        if (c < 0) {
            // Every block was acknowledged; a receiver that has gone silent took the EOT and lost
            // its answer as it ended.
            if (++quiet >= ClosingBlockTries)
                return;
            ErrorEvent(erTimeout, true);
        } else if (c == CAN) {
            int next;
            if (CancelFollows(next))
                SetExitCode(ecRemoteCancel);
        } else if (c != NAK && FStrict) {
            ErrorEvent(erInvalidChar, true);
        }
    }
    SetExitCode(ecOutOfSync);
}

void TSerXYModemThread::WriteFile(const QString& name)
{
    OpenStream(name);
    const int64_t size = FStream->size();
    FileInfo(name, size);
    uint8_t startChar = RemoteTxStartup();
    const int blockSize = startChar == NAK ? 128 : 1024;
    int64_t position = 0;
    // An empty file is no data blocks at all: a block of fill would arrive as a file of fill bytes
    // at receivers that take a size of 0 for "unknown".
    if (size == 0) {
        WriteEOT();
        CloseStream();
        return;
    }
    // Two blocks framed: the one on the line and the next, which is read from the file and framed
    // while the receiver's answer to the first is on its way, so that an acknowledgement is answered
    // with a single write.
    uint8_t blocks[2][MaxBlockBytes];
    int lengths[2] = { 0, 0 };
    int64_t ends[2] = { 0, 0 };
    bool readFailed = false;
    auto prepare = [&](int slot, int number) {
        ResetPacket();
        int64_t want = std::min<int64_t>(blockSize, size - position);
        int64_t got = want > 0 ? FStream->read(reinterpret_cast<char*>(FPacket), want) : 0;
        // A failed read, or a file that shrank under us: never send a short file as complete.
        if (got < 0 || got < want) {
            readFailed = true;
            return;
        }
        position += got;
        ends[slot] = position;
        lengths[slot] = FrameBlock(blocks[slot], number, blockSize, startChar);
    };
    prepare(0, 1);
    for (int count = 1;; ++count) {
        // A read that failed while the block before was on its way ends the transfer only now, after
        // that block's answer, as a failure found when this block was due.
        if (readFailed)
            Fail(ecReadError);
        const int slot = (count - 1) % 2;
        const bool last = ends[slot] >= size;
        WriteFramed(blocks[slot], lengths[slot], startChar, count <= 1, 0, [&] {
            if (!last)
                prepare(1 - slot, count + 1);
        });
        PacketEvent(count, ends[slot]);
        if (last) {
            WriteEOT();
            CloseStream();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// XMODEM

class TSerXModemThread : public TSerXYModemThread {
public:
    TSerXModemThread(TSerXModem* owner, const QString& fileName, TSerXProtocol protocol, bool replace)
        : TSerXYModemThread(owner, protocol == XModemG), m_fileName(fileName), m_protocol(protocol),
          m_replace(replace)
    {
    }

protected:
    void Upload() override
    {
        WriteFile(m_fileName);
        SetExitCode(ecSuccess);
    }
    void Download() override
    {
        uint8_t start = m_protocol == XModem ? NAK : m_protocol == XModem1K ? CRCSTART : GSTART;
        ReadFile(m_fileName, 0, false, start, m_replace);
        SetExitCode(ecSuccess);
    }

private:
    const QString m_fileName;
    const TSerXProtocol m_protocol;
    const bool m_replace;
};

TSerXModem::~TSerXModem()
{
    Shutdown();
}

std::unique_ptr<TSerProtocolThread> TSerXModem::CreateThread()
{
    return std::make_unique<TSerXModemThread>(this, m_fileName, m_protocol, m_replaceExisting);
}

// ---------------------------------------------------------------------------------------------------
// YMODEM

class TSerYModemThread : public TSerXYModemThread {
public:
    TSerYModemThread(TSerYModem* owner)
        : TSerXYModemThread(owner, owner->m_protocol == YModemG), m_owner(owner), m_files(owner->m_files),
          m_targetFolder(owner->m_targetFolder), m_protocol(owner->m_protocol),
          m_decodeName(owner->m_decodeName)
    {
    }

protected:
    void Upload() override;
    void Download() override;

private:
    void AddFile(const QString& path)
    {
        TSerYModem* owner = m_owner;
        Synchronize([owner, path] { owner->m_files.append(path); });
    }

    TSerYModem* const m_owner;
    const QStringList m_files;
    const QString m_targetFolder;
    const TSerYProtocol m_protocol;
    const NameDecoder m_decodeName;
};

void TSerYModemThread::Upload()
{
    // Nothing to send is a caller's mistake; the peer is not contacted.
    if (m_files.isEmpty())
        SetExitCode(ecOpenError);
    bool skipped = false;
    for (const QString& path : m_files) {
        // A file that cannot be read is left out before its header goes out; the rest still go.
        QFile probe(path);
        if (!QFileInfo(path).isFile() || !probe.open(QIODevice::ReadOnly)) {
            skipped = true;
            continue;
        }
        probe.close();
        uint8_t start = RemoteTxStartup();
        ResetPacket();
        QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        QByteArray header = name + '\0' + QByteArray::number(qlonglong(GetFileSize(path)));
        std::memcpy(FPacket, header.constData(), std::min<qsizetype>(header.size(), 128));
        WritePacket(0, 128, start);
        WriteFile(path);
    }
    // Every file has been acknowledged by now; the closing block only ends the session.
    uint8_t start = RemoteTxStartup();
    ResetPacket();
    WritePacket(0, 128, start, ClosingBlockTries);
    SetExitCode(skipped ? ecOpenError : ecSuccess);
}

void TSerYModemThread::Download()
{
    Synchronize([owner = m_owner] {
        owner->m_files.clear();
        owner->m_headers.clear();
        owner->m_shortfall.reset();
    });
    const QString folder = AddPathSlash(m_targetFolder);
    const uint8_t start = m_protocol == YModemG ? GSTART : CRCSTART;
    for (bool whole = false;; whole = true) {
        // Every file so far is whole: a sender that closes the link now has ended its batch.
        RemoteRxStartup(start, whole);
        // Block 0 is always checked with CRC-16. An EOT here is a repeat whose ACK was lost.
        int length;
        while ((length = ReadPacket(0, CRCSTART, start)) < 0)
            WriteChar(ACK);
        if (FPacket[0] == 0) {
            if (start != GSTART)
                WriteChar(ACK);
            SetExitCode(ecSuccess);
        }
        BlockZeroInfo info = ParseBlockZero(FPacket, length);
        Synchronize([owner = m_owner, info] { owner->m_headers.append(info); });
        if (start != GSTART)
            WriteChar(ACK);
        QString written = ReadFile(folder + SafeReceivedName(info.name, m_decodeName),
                                   info.sizeKnown ? info.size : 2147483647, info.sizeKnown, start);
        AddFile(written);
    }
}

TSerYModem::~TSerYModem()
{
    Shutdown();
}

std::unique_ptr<TSerProtocolThread> TSerYModem::CreateThread()
{
    return std::make_unique<TSerYModemThread>(this);
}
