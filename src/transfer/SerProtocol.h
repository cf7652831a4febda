#pragma once
// Base of the transfer engine: a windowless protocol component attached to a serial port, whose
// transfer runs in one worker thread per Execute, with exit codes, error counting and file helpers.
#include "platform/SerialPort.h"
#include "platform/WholeFile.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Exit codes, passed to OnTransferEnd.
constexpr int ecSuccess = 0;
constexpr int ecLocalCancel = -3;
constexpr int ecRemoteCancel = -4;
constexpr int ecOutOfSync = -5;
constexpr int ecReadError = -7;
constexpr int ecWriteError = -8;
constexpr int ecTooManyErrors = -9;
constexpr int ecInvalidStart = -10;
constexpr int ecCreateError = -11;
constexpr int ecOpenError = -12;
constexpr int ecBufferOverrun = -14;
constexpr int ecSeekError = -17;
constexpr int ecRemoteFileError = -21;
constexpr int ecPacketTooLong = -23;
// Not one of the classic codes: the line closed under the transfer (hung up, unplugged, the peer's end
// of it gone) while nobody asked for a cancel. Told apart from ecLocalCancel so that a lost link is never
// reported as the user's doing.
constexpr int ecLinkLost = -26;
// Not one of the classic codes either: the sender ended a file before the size its YMODEM header
// announced. The file is no whole file and goes as any failed receive's does.
constexpr int ecShortFile = -27;

// Errors in a row after which a transfer is given up (MaxErrors), ending with ecTooManyErrors.
constexpr int DefaultMaxErrors = 10;

// Error codes, passed to OnError with the count of errors in a row and counted towards MaxErrors.
constexpr int erTimeout = -1;
constexpr int erOutOfSync = -5;
// A block that failed its CRC, as the transfer dialogs name it; this engine reports every failed check
// as erBadPacket instead.
constexpr int erBadCrc = -6;
constexpr int erBadPacket = -15;
constexpr int erInvalidChar = -16;
constexpr int erPositionError = -17;
constexpr int erHeaderError = -19;
constexpr int erNakReceived = -20;
constexpr int erCommandRefused = -25;

enum TSerTransferMode { tmUpload = 0, tmDownload = 1 };

// The message of the exception Execute raises while a transfer runs.
inline constexpr const char* TransferInProgressText = "Transfer already in progress...";

// Raised by Execute (and CheckActive) when a transfer is already running.
class TSerTransferActive : public std::runtime_error {
public:
    TSerTransferActive() : std::runtime_error(TransferInProgressText) {}
};

// Thrown by SetExitCode to unwind the protocol code to the worker body; never escapes the worker.
struct TSerTransferExit {
    int code;
};

// The engine's tick timer on the 32-bit millisecond tick, which wraps about every 49.7 days.
struct TSerTimeEvent {
    uint32_t StartTick = 0;
    int Duration = 0;
};

// The millisecond tick (monotonic, low 32 bits).
uint32_t GetTickCount32();
void InitTimer(TSerTimeEvent& timer, int ms);
// True once strictly more than the duration has passed, also across a wrap of the tick.
bool TimerExpired(const TSerTimeEvent& timer);
bool TimerExpired(const TSerTimeEvent& timer, uint32_t now);
// Waits `ms` milliseconds by sleeping; with `pump` the calling (UI) thread's events are handled meanwhile.
void SysDelay(int ms, bool pump = false);

// The path with one trailing '/' (an empty path stays empty).
QString AddPathSlash(const QString& path);
// The size of the named file (64-bit), -1 when there is no such file. Names are taken literally.
int64_t GetFileSize(const QString& name);
// A path that does not exist yet: `path`, else folder/base-n.ext for n = 1, 2, ... The extension runs
// from the last dot of the file-name part; a name that starts with its only dot has none.
QString CreateUniqueFileName(const QString& path);
// Creates a new file at `path`, or at the next free name as CreateUniqueFileName gives it, also when
// that name is taken between the look and the creation, and opens `file` on it for writing; never
// through a link. The name created, or the empty text (with the system's reason in `why`).
QString CreateUniqueFile(QFile& file, const QString& path, QString* why = nullptr);
// What the user is told when a received file could not be created or written whole: the file, the
// system's reason, and that a file it was to replace is kept as it was.
QString ReceivedFileProblem(const QString& path, const QString& reason, bool replacing);

class TSerProtocolThread;

// The component: properties, Execute/Cancel and the events. Lives on the UI thread; every event but
// OnTransferStart is called there. Destroying it cancels a running transfer and joins the worker.
class TSerProtocol : public QObject, public SerialClient {
public:
    explicit TSerProtocol(QObject* parent = nullptr);
    ~TSerProtocol() override;

    // The attached port (the serial component's Comm). Attach before Execute. Changing or clearing it
    // while a transfer runs only stops the delivery of received bytes: the worker keeps writing to the
    // port it started with until the transfer ends or that port closes.
    SerialPort* Comm() const { return m_comm; }
    void SetComm(SerialPort* port);
    // Whether the port delivers received data to this component (only while a transfer runs).
    bool Active() const { return m_active; }

    TSerTransferMode Mode() const { return FMode; }
    void SetMode(TSerTransferMode mode) { FMode = mode; }
    int Timeout() const { return FTimeout; }
    void SetTimeout(int ms) { FTimeout = ms; }
    int MaxErrors() const { return FMaxErrors; }
    void SetMaxErrors(int count) { FMaxErrors = count; }
    int BufferSize() const { return FBufferSize; }
    void SetBufferSize(int bytes) { FBufferSize = bytes; }
    bool Strict() const { return FStrict; }
    void SetStrict(bool strict) { FStrict = strict; }

    // The running worker's last counted error and its count; 0 when idle.
    int ErrorCode() const;
    int ErrorCount() const;
    bool IsActive() const { return FThread != nullptr; }
    // Exit code of the last transfer.
    int ExitCode() const { return FExitCode; }
    // After a transfer that ended because a received file could not be created or written: what the
    // user is told (ReceivedFileProblem); empty otherwise.
    QString FileProblem() const { return m_fileProblem; }

    // Starts a transfer with the current properties; throws TSerTransferActive while one runs.
    virtual void Execute();
    // Starts a transfer that takes its input only from Feed, not from the port: a caller that reads
    // the port itself (and has read past the start already) hands over every byte from the start on,
    // in the order it read them, so none is lost or reordered. The port's pending input is not purged;
    // the port still takes the writes and reports its closing.
    void ExecuteFed();
    // Received bytes for a transfer started by ExecuteFed; ignored otherwise. Never blocks: the buffer
    // grows instead, since the caller's thread may be the one the worker waits for.
    void Feed(const char* data, int count);
    // Asks the running transfer to stop and returns at once; the end arrives later through OnTransferEnd.
    virtual void Cancel();
    void CheckActive() const;
    // Runs an event handler with its exceptions caught and reported: nothing may throw through the
    // event loop, and a failing handler never stops a transfer.
    void CallHandler(const std::function<void()>& handler);

    std::function<void(TSerProtocol* sender)> OnTransferStart;
    std::function<void(TSerProtocol* sender, int exitCode)> OnTransferEnd;
    std::function<void(TSerProtocol* sender, int errorCode, int errorCount)> OnError;

    // SerialClient: called on the port's reader thread. Blocks while the receive buffer is full until
    // the worker makes room, the transfer is cancelled or ends, or the port closes: no byte is dropped.
    // A block the running transfer took whole is its own; any other goes on to the port's owner.
    bool DataChanged(const char* block, int count) override;
    void PortClosing() override;

protected:
    // Creates the protocol's worker; it copies every property it needs, since it must never read the
    // component from its own thread.
    virtual std::unique_ptr<TSerProtocolThread> CreateThread() = 0;
    virtual void TransferStart();
    virtual void TransferEnd();
    virtual void Initialize();
    // Cancels and joins a running worker without firing OnTransferEnd. Derived components call it
    // first in their destructor, before their own members go.
    void Shutdown();
    bool FStrict = true;
    int FTimeout = 60000;
    TSerTransferMode FMode = tmUpload;
    int FExitCode = 0;
    int FMaxErrors = DefaultMaxErrors;
    int FBufferSize = 4096;
    std::unique_ptr<TSerProtocolThread> FThread;

private:
    friend class TSerProtocolThread;
    // State shared by the UI thread, the port's reader thread and the worker, guarded by m_mutex.
    struct Shared;
    void WorkerFinished();
    void DetachFromPort();

    void Watch(SerialPort* port, QMetaObject::Connection& connection);

    QString m_fileProblem;
    SerialPort* m_comm = nullptr;
    SerialPort* m_attachedTo = nullptr;  // the port this component is a client of, while a transfer runs
    QMetaObject::Connection m_commGone;
    QMetaObject::Connection m_attachedGone;
    bool m_active = false;
    bool m_fed = false;  // the next or running transfer takes its input from Feed
    bool m_pulling = false;  // the running transfer reads the port on its worker
    std::shared_ptr<Shared> m_shared;
};

// The worker of one transfer: the receive buffer with a reader that waits with a time-out, error
// counting, exit codes, the port writes and the file being sent or received.
class TSerProtocolThread {
public:
    explicit TSerProtocolThread(TSerProtocol* owner);
    virtual ~TSerProtocolThread();
    TSerProtocolThread(const TSerProtocolThread&) = delete;
    TSerProtocolThread& operator=(const TSerProtocolThread&) = delete;

    int ErrorCode() const { return FErrorCode; }
    int ErrorCount() const { return FErrorCount; }

protected:
    // The next received byte 0..255, waiting up to Timeout per try and counting erTimeout for each
    // silent Timeout. A cancel sends the protocol's cancel sequence and ends with ecLocalCancel; a
    // port that closed without a cancel ends with ecLinkLost. A received NUL is therefore always data.
    virtual int ReadChar();
    virtual void Upload() = 0;
    virtual void Download() = 0;
    // Clears the counters at the start of the transfer (the receive buffer is cleared by Execute).
    virtual void Initialize();
    // Sends the protocol's cancel sequence; nothing in the base.
    virtual void RemoteCan() {}

    // The next byte within `ms` milliseconds, or -1 when none came; counts nothing. Cancel and a
    // closed port behave as in ReadChar.
    int ReadCharTimed(int ms)
    {
        // The common case inline: a byte already taken from the port, no cancel. Protocols read byte by
        // byte, so this path carries the whole payload.
        if (m_localPos < m_local.size() && !m_stop->load(std::memory_order_relaxed))
            return m_local[m_localPos++];
        return ReadCharWaiting(ms);
    }
    // The received bytes already taken from the port and not yet read, for a protocol that decodes a run
    // of them at once; empty once a cancel or a closed port waits, which the next ReadChar acts on. Never
    // waits. Consume(n) reads the first n.
    std::pair<const uint8_t*, size_t> Buffered() const
    {
        if (m_stop->load(std::memory_order_relaxed))
            return {nullptr, 0};
        return {m_local.data() + m_localPos, m_local.size() - m_localPos};
    }
    void Consume(size_t n) { m_localPos += n; }
    // The next received byte without removing it, -1 when none waits; never waits.
    int PeekChar();
    bool CharReceived();
    // Waits up to `ms` for a byte to arrive (true) without taking it; returns early on cancel.
    bool WaitForChar(int ms);

    // Writes to the port the transfer started on, from the worker thread; nothing once the port closed.
    void WriteBuf(const void* data, int count);
    void WriteChar(int byte);
    // Forget stale input: the port's pending input and what this worker holds but has not read.
    void PurgeRead();
    void PurgeWrite();
    void PurgeReadWrite();
    // Bytes still queued for output in the port's driver.
    int OutputQueued();

    // Opens an existing file for reading; failure: RemoteCan, then ecOpenError.
    void OpenStream(const QString& name);
    // Opens `name` for reading and writing to go on with it, when it is a regular file itself (never
    // through a link); false, with nothing open, when it is not. A file that cannot be opened: RemoteCan,
    // then ecOpenError.
    bool ResumeStream(const QString& name);
    // Creates a new file for writing at `name`, or beside what is there (CreateUniqueFile); with
    // `replace`, a file at `name` is replaced instead, but only once the new one is whole (CloseStream):
    // until then the data goes to a hidden file beside it. Returns the name the data ends under.
    // Failure: RemoteCan, then ecCreateError. Should the transfer end in failure while it is still open,
    // the new file is deleted and a file it was to replace stays as it was.
    QString CreateStream(const QString& name, bool replace = false);
    // Closes the file, if one is open, and puts a replacing file in its place; false when buffered data
    // could not be written or the file could not take its place.
    bool CloseStream();
    bool EndOfStream();

    // Stores `code` as the transfer's exit code and ends the transfer at once.
    [[noreturn]] void SetExitCode(int code);
    // Counts an error; at MaxErrors in a row sends the cancel sequence when `cancel` and ends with
    // ecTooManyErrors, else fires OnError on the UI thread while the worker waits.
    void ErrorEvent(int code, bool cancel);
    // Progress got through (a block or subpacket, a resynchronised position): the errors before it
    // no longer count. Errors are counted in a row, so that a long file on a line with a steady low
    // error rate still gets through while a line that stays bad still ends the transfer.
    void ProgressMade() { FErrorCount = 0; }
    // Runs `call` on the UI thread while the worker waits; skipped once the worker is told to
    // terminate (the component is going away), so a handler can never hold up a shutdown.
    void Synchronize(std::function<void()> call);

    // A cancel was asked for (Cancel, component destroyed) or the port closed.
    bool CancelRequested() const;
    // The port closed without a cancel, and every byte it delivered before has been read.
    bool LinkClosedAndRead() const;
    // ReadCharTimed, but a port that closed behind the last byte counts as silence (-1) instead of
    // ending the transfer; a cancel still ends it at once.
    int ReadCharOrSilence(int ms);
    bool Terminated() const;
    // Ends the transfer for CancelRequested: ecLocalCancel after the cancel sequence, or ecLinkLost
    // (nothing sent) when the port closed without a cancel.
    [[noreturn]] void EndOnCancel();

    TSerProtocol* const FOwner;
    std::unique_ptr<QFile> FStream;
    std::atomic<int> FErrorCode{0};
    std::atomic<int> FErrorCount{0};  // errors since the last progress

    // Copies of the component's properties, taken when the worker is created.
    const TSerTransferMode FMode;
    const int FTimeout;
    const int FMaxErrors;
    const bool FStrict;

private:
    friend class TSerProtocol;
    void Run();
    // Moves every byte the port has delivered into m_local; false when none came within `ms`.
    bool Fill(int ms);
    int ReadCharWaiting(int ms);

    std::shared_ptr<TSerProtocol::Shared> m_shared;
    const std::atomic<bool>* m_stop;  // the shared stop flag, read per byte
    std::vector<uint8_t> m_local;
    size_t m_localPos = 0;
    int m_exitCode = ecSuccess;
    bool m_createdStream = false;  // FStream was created by this transfer and is not yet complete
    QString m_streamPath;          // the file FStream was opened on
    QString m_replaceTarget;       // the file FStream replaces once it is whole; empty when none
    std::unique_ptr<WholeFileWriter> m_replacing;  // puts FStream in m_replaceTarget's place
    QString m_fileProblem;         // why a received file could not be created or written
    std::thread m_thread;
};
