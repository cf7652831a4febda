#pragma once
// The dialogs' own XMODEM-1K/YMODEM sender as a plain state machine: fed received bytes (onByte) and
// 100 ms ticks (tick), it writes 1024-byte CRC-16 blocks through its send callback and reports what a
// window shows through the other callbacks. No widgets, no timers, no link of its own.
//
// Wire behaviour: every block is STX, n, ~n, 1024 data bytes, CRC-16 (high byte first). YMODEM sends a
// header block (name NUL size blank octal mtime NUL) on the receiver's 'C', and block 1 on the 'C' a
// standard receiver sends after acknowledging the header (it purges its input after that 'C', so a block
// sent on the ACK alone may be thrown away), or at the second tick when no 'C' comes; an empty file sends
// no data block. A file ends with one EOT, resent on NAK or 'C' or after a short silence, until the
// receiver's ACK (or until a few EOTs went unanswered into silence: a YMODEM transfer then ends as
// EndUnconfirmed). After the last YMODEM file the end-of-batch block goes out and is resent on 'C' or NAK
// until the receiver acknowledges it (or stays silent for a grace period). Two CANs in a row from the
// receiver end the transfer as a remote cancel; a long silence ends it as a time-out, and MaxErrors
// requests in a row to send the same block or EOT again end it as too many errors at the next tick
// (unless the receiver's own cancel follows in the same read).
//
// A local cancel lets the block in flight end first: a receiver purges its input after answering a block,
// so a cancel sequence right behind the block would be thrown away with it. The sequence goes out on the
// receiver's answer (or once the line has had time to drain), and any byte the receiver still sends in the
// next few seconds is answered with it again.
#include "transfer/SerXModem.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace polled {

// The clock of both polled machines.
constexpr int TickMs = 100;
// Silence after which a running transfer gives up (the engine's own time-out).
constexpr int SilenceLimitTicks = 600;
// Errors in a row (a block the other side asked for again, a bad block it sent) after which a running
// transfer gives up with the cancel sequence, as the engine does; progress clears the count.
constexpr int MaxErrors = DefaultMaxErrors;

// How a polled transfer ended.
enum class Outcome {
    Success,
    OpenFailed, // a file to send could not be opened
    ReadFailed, // a file to send could not be read
    CreateFailed, // a received file could not be created
    WriteFailed, // a received file could not be written
    RemoteCancel, // the other side sent CAN CAN
    LocalCancel, // cancel() was called
    Timeout, // nothing arrived for SilenceLimitTicks
    TooManyErrors, // MaxErrors errors in a row
    EndUnconfirmed, // every file went out, but the receiver never acknowledged the end of one
    LinkLost, // the link closed under the transfer (linkLost())
    ShortFile, // a received file ended before the size its YMODEM header announced
};

// The short text a window shows for an outcome ("" for success).
QString outcomeText(Outcome outcome);

// Wire bytes, as the engine names them; 'K' follows the polled receiver's first 'C'.
using xymodem::ACK;
using xymodem::CAN;
using xymodem::CRCSTART;
using xymodem::EOT;
using xymodem::NAK;
using xymodem::SOH;
using xymodem::STX;
constexpr uint8_t KSTART = 'K';
// What a local cancel sends: CAN CAN CAN CR.
inline constexpr char CancelSequence[] = "\x18\x18\x18\r";

} // namespace polled

class PolledSender {
public:
    enum Protocol { XModem1K = 0, YModem = 1 };
    // TxState: open the next file, sending, file finished (as the dialogs' callers know it).
    static constexpr int TxOpenNext = 0;
    static constexpr int TxSending = 1;
    static constexpr int TxFileFinished = 2;
    static constexpr int BlockSize = 1024;
    static constexpr int PacketSize = BlockSize + 5;
    // Silence after an EOT before it is sent again, and the grace the end-of-batch block gets.
    static constexpr int EotRepeatTicks = 20;
    // EOTs sent into silence after which the file counts as ended: every data block was acknowledged
    // before, and a receiver that has ended may not get its last ACK across.
    static constexpr int SilentEotLimit = 3;
    static constexpr int EndBlockGraceTicks = 30;
    static constexpr int EndBlockMaxSends = 10;
    // Ticks after the header's ACK at which block 1 goes without the receiver's 'C' (the second tick, so
    // at least one whole tick has passed).
    static constexpr int StartWaitTicks = 2;
    // After a local cancel: ticks to wait for the receiver's answer to the block in flight before the
    // cancel sequence goes anyway, and ticks after it in which the receiver's bytes are answered with it
    // again.
    static constexpr int CancelDrainTicks = 10;
    static constexpr int CancelEchoTicks = 30;

    struct Events {
        // Bytes for the line (required).
        std::function<void(const char* data, int count)> send;
        // A file was opened: its index in the batch, the batch size, its path and size.
        std::function<void(int index, int count, const QString& path, int64_t size)> fileStarted;
        // The first data block of a file goes out ("Sending...").
        std::function<void()> firstBlock;
        // A new data block went out: its running number (1, 2, ... without wrapping) and the bytes
        // sent so far, counted in whole blocks.
        std::function<void(int64_t block, int64_t bytesSent)> blockSent;
        // The receiver acknowledged a data block: its running number.
        std::function<void(int64_t block)> blockTaken;
        // The receiver's reply to a block: "NAK" when a block is sent again, "" on ACK.
        std::function<void(const QString& text)> replyText;
        // The receiver acknowledged the end of this file ("Success!").
        std::function<void(const QString& path)> fileDone;
        // A file could not be opened ("Can't open file!"); the transfer then ends.
        std::function<void(const QString& path)> openFailed;
        // The transfer ended (not called for stop()).
        std::function<void(polled::Outcome outcome)> finished;
    };

    PolledSender();
    ~PolledSender();
    PolledSender(const PolledSender&) = delete;
    PolledSender& operator=(const PolledSender&) = delete;

    void setEvents(Events events) { m_events = std::move(events); }
    // Ticks of silence after which a running transfer gives up (polled::SilenceLimitTicks unless set).
    void setSilenceLimit(int ticks) { m_silenceLimit = ticks; }
    // Turns a file's name into the header block's bytes; taken at each header.
    using NameEncoder = QByteArray (*)(const QString& name);
    // The computer's own bytes for the name (UTF-8), for a peer of unknown code page.
    static QByteArray SystemName(const QString& name);
    void setNameEncoder(NameEncoder encode) { m_encodeName = encode; }

    // Starts sending `files` in order (one file for XMODEM). The first file is opened at once, so a
    // receiver's first 'C' is never lost; false (after openFailed and finished) when it cannot be.
    bool start(Protocol protocol, const QStringList& files);
    // The 100 ms step: finishes files, opens the next, repeats an unanswered EOT, counts silence.
    void tick();
    // One received byte; true once this call has sent a data block, resent a block or sent an EOT:
    // the rest of the same read is then stale and should not be passed in.
    bool onByte(int byte);
    // Cancels a running transfer: closes the file and reports LocalCancel at once, then tells the
    // receiver (see above); tick() and onByte() must go on being called while cancelling().
    void cancel();
    // The link closed under the transfer (call it once every byte received before the close has been
    // through onByte): a file whose EOT the receiver has not acknowledged ends unconfirmed (unless its
    // EOTs had gone into silence as long as the ticks wait), and when every file is in the transfer ends
    // as it would have ended anyway (EndUnconfirmed when an end went unconfirmed); otherwise it ends with
    // LinkLost.
    void linkLost();
    // Stops at once without a word on the line or a report (a link that went away).
    void stop();

    bool running() const { return m_state != State::Idle && m_state != State::Cancelling; }
    // A cancelled transfer still tells the receiver; cancelPending() while the sequence has not gone out.
    bool cancelling() const { return m_state == State::Cancelling; }
    bool cancelPending() const { return cancelling() && !m_cancelSent; }
    int TxState() const;
    Protocol protocol() const { return m_protocol; }
    QString currentPath() const { return m_path; }
    int fileCount() const { return int(m_files.size()); }
    int batchIndex() const { return m_index; }
    // Whether the receiver acknowledged the end of the file that finished last; false when the file
    // ended by EOTs sent into silence.
    bool endConfirmed() const { return m_endConfirmed; }
    // Whether a file of this transfer ended without the receiver's ACK of its EOT (any YMODEM file, or an
    // XMODEM file whose link closed first): the transfer then ends as EndUnconfirmed.
    bool endUnconfirmed() const { return m_endUnconfirmed; }

    // The YMODEM header block's data for a file (exposed for tests): name, NUL, size, blank, octal
    // modification time, NUL, zeros.
    static QByteArray headerData(
        const QString& path, int64_t size, int64_t mtimeUtc, NameEncoder encode = SystemName);

private:
    enum class State { Idle, Sending, FileFinished, EndBlock, Cancelling };
    enum class Phase { HeaderDue, HeaderSent, StartDue, DataReady, BlockSent, EotSent };

    bool openFile();
    void sendPacket();
    bool sendNextBlock();
    void sendEot();
    void buildPacket(uint8_t number, const char* data, int count);
    void finishFile();
    void finish(polled::Outcome outcome);
    // Success, or EndUnconfirmed when the end of a file went unanswered.
    polled::Outcome completed() const;
    void sendCancelSequence();
    void closeFile();
    // Counts a request to send the last block or EOT again; false once MaxErrors were asked for.
    bool countResend();
    // What a received byte does in each state and phase (`ask` when it is a NAK or 'C'); true when the
    // reply acted on the current read, as onByte returns.
    bool endBlockReply(int byte, bool ask);
    void headerDueReply(int byte);
    bool headerSentReply(int byte, bool ask);
    bool blockSentReply(int byte, bool ask);
    bool eotSentReply(int byte, bool ask);

    Events m_events;
    NameEncoder m_encodeName = SystemName;
    State m_state = State::Idle;
    Phase m_phase = Phase::HeaderDue;
    Protocol m_protocol = XModem1K;
    QStringList m_files;
    int m_index = 0;
    QString m_path;
    std::unique_ptr<QFile> m_file;
    int64_t m_fileSize = 0;
    int64_t m_bytesRead = 0;
    int64_t m_blockNumber = 1;
    int64_t m_bytesSent = 0;
    int m_quietTicks = 0;
    int m_canRun = 0;
    int m_silenceLimit = polled::SilenceLimitTicks;
    int m_endSends = 0;
    int m_silentEots = 0;
    int m_errorRun = 0; // resends asked for since the receiver last took something
    bool m_errorLimitReached = false; // MaxErrors resends asked for: the transfer ends at the next tick
    bool m_endConfirmed = false;
    bool m_endUnconfirmed = false; // some file of this transfer ended without the receiver's ACK
    bool m_eotRefused = false;     // the receiver answered an EOT of this file with a request again
    int m_startTicks = 0; // ticks since the header's ACK while block 1 waits for the receiver's 'C'
    // Block 1 went without a 'C' (or the EOT of an empty file); a late 'C' crossed it and asks for nothing.
    bool m_skipCrossedStart = false;
    bool m_cancelSent = false;
    int m_cancelTicks = 0;
    bool m_startSeen = false; // a 'C' arrived after the last file's end: the next header may go at once
    char m_packet[PacketSize] = {};
};
