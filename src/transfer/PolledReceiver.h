#pragma once
// The download dialog's own XMODEM/YMODEM receiver as a plain state machine: fed received bytes
// (onByte) and 100 ms ticks (tick), it writes the files and sends its replies through a callback.
//
// Wire behaviour: starts with 'C' 'K'; takes SOH (128) and STX (1024) blocks with CRC-16; a good data
// block is written and acknowledged at once; a bad block is answered after 10 quiet ticks (ACK for a
// repeat, else NAK); a block that stops half way is dropped after 20 quiet ticks; while nothing comes
// a NAK goes out every 11 ticks. A file ends at the third EOT, or (YMODEM) at one EOT and 10 quiet
// ticks once the announced size is in, or at one EOT behind its last block when the link closes there.
// A YMODEM file is cut to its announced size; an empty header ends the batch with CAN CAN CAN. Two CANs
// in a row from the sender, a long silence, polled::MaxErrors bad or short blocks in a row, a file that
// cannot be created or written, and a YMODEM file that ends before its announced size end the transfer;
// a file that did not arrive whole is deleted, and a file it was to replace stays as it was. Header
// names never leave the receive folder, and no file is written through a link.
#include "platform/WholeFile.h"
#include "transfer/PolledSender.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PolledReceiver {
public:
    enum Protocol { XModem = 0, YModem = 1 };
    // RxState codes.
    static constexpr int RxJustStarted = 0;
    static constexpr int RxReset = 1;
    static constexpr int RxPrompt = 2;
    static constexpr int RxReceiving = 3;
    static constexpr int RxFileComplete = 4;
    static constexpr int RxOver = 5;
    // PacketIndex codes below 0.
    static constexpr int PacketBad = -3;
    static constexpr int PacketReplyDue = -2;
    static constexpr int PacketIdle = -1;
    // Quiet ticks before a bad block's reply, a partial block's NAK, and between idle NAKs.
    static constexpr int ReplyQuietTicks = 10;
    static constexpr int ShortBlockTicks = 20;

    struct Events {
        // Replies for the line (required).
        std::function<void(const char* data, int count)> send;
        // A remark for the session log ("Got end of file!" ...).
        std::function<void(const char* text)> remark;
        // Counters and texts reset at the start of a transfer.
        std::function<void()> reset;
        // A bad block or a block time-out: the text ("BlkNum!", "~BlkNum!", "Bad CRC!", "SHORT!") and
        // the error count of this transfer.
        std::function<void(const QString& text, int errors)> blockError;
        // A block was accepted: the number of the next block expected and the bytes written.
        std::function<void(int64_t nextBlock, int64_t bytes)> blockAccepted;
        // A YMODEM header opened a file: its path and announced size (-1 when none).
        std::function<void(const QString& path, int64_t size)> fileStarted;
        // A YMODEM header named a file that exists already, which is kept: the data goes to `path`.
        std::function<void(const QString& existing, const QString& path)> keptExisting;
        // The end of a file was seen (the progress bar goes full).
        std::function<void(int64_t bytes)> endOfFile;
        // A YMODEM file is complete and closed.
        std::function<void(const QString& path)> fileDone;
        // The transfer ended (not called for stop()).
        std::function<void(polled::Outcome outcome)> finished;
    };

    PolledReceiver();
    ~PolledReceiver();
    PolledReceiver(const PolledReceiver&) = delete;
    PolledReceiver& operator=(const PolledReceiver&) = delete;

    void setEvents(Events events) { m_events = std::move(events); }
    // Ticks of silence after which a running transfer gives up (polled::SilenceLimitTicks unless set).
    void setSilenceLimit(int ticks) { m_silenceLimit = ticks; }
    // YMODEM: a file that exists already is kept and the data goes to a new name beside it
    // (CreateUniqueFileName), as the engine's receiver does; otherwise it is replaced once whole.
    void setKeepExisting(bool keep) { m_keepExisting = keep; }
    // YMODEM: how header names become file names (xymodem::ReadableName unless set).
    void setNameDecoder(xymodem::NameDecoder decode) { m_decodeName = decode; }

    // XMODEM into `target` (an existing file is replaced once the new one is whole), or YMODEM into
    // the folder `target`. The prompt goes out at the third tick.
    void start(Protocol protocol, const QString& target);
    // The 100 ms step.
    void tick();
    // One received byte; true when it ended a YMODEM batch (the rest of the read is then stale).
    bool onByte(int byte);
    // Cancels a running transfer: sends CAN CAN CAN CR, closes the file, reports LocalCancel.
    void cancel();
    // The link closed under the transfer (call it once every byte received before the close has been
    // through onByte): a file whose end came is kept (an XMODEM one after a single EOT behind its last
    // block, a YMODEM one after a single EOT once its announced size is in), and a transfer whose end was
    // acknowledged ends as the next tick would end it, as does a YMODEM batch that closes between files;
    // otherwise it ends with LinkLost and a file not yet whole is deleted.
    void linkLost();
    // Stops at once without a word on the line or a report; a file not yet whole is deleted.
    void stop();

    bool running() const { return m_running; }
    Protocol protocol() const { return m_protocol; }
    // The file being written (XMODEM: the target).
    QString currentPath() const { return m_path; }
    // Every file completed in this transfer.
    const QStringList& receivedFiles() const { return m_received; }
    // YMODEM: the header of each file of this transfer, as it came.
    const QList<xymodem::BlockZeroInfo>& headers() const { return m_headers; }
    int errors() const { return RxErrors; }
    // The file that ended the last transfer as Outcome::ShortFile, when one did.
    const std::optional<xymodem::ShortFile>& shortfall() const { return m_shortfall; }
    // After an end by CreateFailed or WriteFailed: the file and why (ReceivedFileProblem).
    QString fileProblem() const { return m_fileProblem; }

    // The design's state, readable for tests and windows.
    int RxState = RxJustStarted;
    int PacketIndex = PacketIdle;

private:
    // What a tick does in each RxState (RxJustStarted only moves on).
    void resetTick();
    void promptTick();
    void receivingTick();
    void fileCompleteTick();
    void overTick();
    // A YMODEM file whose announced size is in and whose EOT came: it is whole.
    bool wholeAtEot() const;
    // Ends such a file: the next tick closes it and acknowledges the EOT.
    void endWholeFile();
    // XMODEM has no size: the EOT behind the last block ends the file, and the next tick closes it and
    // ends the transfer. False when the (empty) file could not be created; the transfer has ended then.
    bool endXmodemFile();
    void judgeBlock();
    bool acceptData(const uint8_t* data, int length);
    bool header(const uint8_t* data, int length);
    void sendByte(uint8_t byte);
    void blockError(const char* text);
    // Creates the file for m_path (beside it when it replaces a file, or at the next free name when
    // the name was taken meanwhile); on failure ends the transfer (CreateFailed) and returns false.
    bool createFile();
    // Closes the file whole (a replacing one then takes its target's place); false, with the file
    // gone, when it could not be written whole.
    bool closeFile();
    // Closes and deletes a file that is not whole.
    void discardFile();
    // Keeps the first reason a file of this transfer could not be created or written.
    void noteFileProblem(const QString& why);
    void finish(polled::Outcome outcome, bool sendCancel);

    Events m_events;
    Protocol m_protocol = XModem;
    QString m_target;
    QString m_path;
    bool m_running = false;
    bool m_keepExisting = false;
    xymodem::NameDecoder m_decodeName = xymodem::ReadableName;
    std::unique_ptr<QFile> m_file;
    QString m_filePath; // where m_file writes: m_path, or the hidden file beside the file it replaces
    // Puts m_file in place of the file it replaces; none when the file is new.
    std::unique_ptr<WholeFileWriter> m_replacing;
    QString m_fileProblem;
    QStringList m_received;
    QList<xymodem::BlockZeroInfo> m_headers;
    std::optional<xymodem::ShortFile> m_shortfall;

    uint8_t RxPacket[1028] = {};
    int PacketLength = 0;
    int RxTicks = 0;
    bool SendNak = false;
    int ExpectedBlock = 0;
    int64_t BytesReceived = 0;
    int64_t RxFileSize = -1; // -1: no size announced
    int EOTCount = 0;
    bool m_eotLast = false; // an EOT came, and no block has begun since
    int RxErrors = 0;
    int m_silentTicks = 0;
    int m_canRun = 0;
    int m_errorRun = 0; // bad or short blocks since the last good one
    int m_silenceLimit = polled::SilenceLimitTicks;
};
