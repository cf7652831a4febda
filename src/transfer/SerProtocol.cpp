#include "SerProtocol.h"

#include "platform/LinkSafeFile.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"
#include "platform/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QtDebug>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------------
// Engine utilities

uint32_t GetTickCount32()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void InitTimer(TSerTimeEvent& timer, int ms)
{
    timer.StartTick = GetTickCount32();
    timer.Duration = ms;
}

bool TimerExpired(const TSerTimeEvent& timer, uint32_t now)
{
    // Unsigned subtraction gives the elapsed ticks also when the counter wrapped in between.
    uint32_t elapsed = now - timer.StartTick;
    return int64_t(elapsed) > int64_t(timer.Duration);
}

bool TimerExpired(const TSerTimeEvent& timer)
{
    return TimerExpired(timer, GetTickCount32());
}

void SysDelay(int ms, bool pump)
{
    TSerTimeEvent timer;
    InitTimer(timer, ms);
    while (!TimerExpired(timer)) {
        if (pump)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QString AddPathSlash(const QString& path)
{
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

int64_t GetFileSize(const QString& name)
{
    struct stat st {};
    if (name.isEmpty() || ::stat(QFile::encodeName(name).constData(), &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

QString CreateUniqueFileName(const QString& path)
{
    return FreeName(path, NameNumbering::Dash);
}

QString CreateUniqueFile(QFile& file, const QString& path, QString* why)
{
    return TakeFreeName(path, NameNumbering::Dash,
        [&](const QString& candidate) { return CreateNewFile(file, candidate, why); });
}

QString ReceivedFileProblem(const QString& path, const QString& reason, bool replacing)
{
    QString text = QStringLiteral("\"%1\" could not be written: %2.").arg(QFileInfo(path).fileName(), reason);
    if (replacing)
        text += QStringLiteral(" The file of that name is kept as it was.");
    return text;
}

// ---------------------------------------------------------------------------------------------------
// State shared by the component (UI thread), the port's reader thread and the worker.

struct TSerProtocol::Shared {
    std::mutex mutex;
    std::condition_variable dataArrived;  // bytes came, or a cancel, close or end
    std::condition_variable spaceFreed;   // the worker took bytes, or the transfer stops taking them
    std::condition_variable syncDone;     // a call on the UI thread returned, or the worker must go
    std::vector<uint8_t> ring;            // received bytes not yet taken by the worker
    size_t head = 0;
    size_t count = 0;
    bool receiving = false;   // a worker runs and takes delivered bytes
    bool fed = false;         // ... from Feed only, not from the port
    bool cancel = false;      // Cancel was asked for
    bool terminate = false;   // the component is going away: no more events, no more writes
    bool portClosed = false;  // the port closed under the transfer
    // Set with cancel or portClosed: lets the worker see a stop per byte without taking the lock.
    std::atomic<bool> stop{false};
    // The worker reads the port itself (see Fill); wakeFd then wakes it as dataArrived would.
    bool pull = false;
    UniqueFd wakeFd{MakeWakeFd()};
    std::thread::id worker;  // a delivery from any other thread must wake a pulling worker

    // The port the worker writes to; cleared when it closes. Held while writing so that the port
    // cannot go away in the middle of a write.
    std::mutex portMutex;
    SerialPort* port = nullptr;

    // Appends received bytes, growing the buffer when they do not fit (the caller holds the mutex).
    // Copies at most two pieces each way: a pulled block is copied here whole, never byte by byte.
    void append(const char* data, size_t n)
    {
        if (n == 0)
            return;
        if (ring.size() - count < n) {
            std::vector<uint8_t> grown(std::max(ring.size() * 2, count + n));
            if (count > 0) {
                const size_t first = std::min(count, ring.size() - head);
                std::memcpy(grown.data(), ring.data() + head, first);
                std::memcpy(grown.data() + first, ring.data(), count - first);
            }
            ring.swap(grown);
            head = 0;
        }
        const size_t tail = (head + count) % ring.size();
        const size_t first = std::min(n, ring.size() - tail);
        std::memcpy(ring.data() + tail, data, first);
        std::memcpy(ring.data(), data + first, n - first);
        count += n;
        dataArrived.notify_all();
    }

    void wakeAll()
    {
        SignalWakeFd(wakeFd);
        dataArrived.notify_all();
        spaceFreed.notify_all();
        syncDone.notify_all();
    }
};

// ---------------------------------------------------------------------------------------------------
// The component

TSerProtocol::TSerProtocol(QObject* parent) : QObject(parent), m_shared(std::make_shared<Shared>()) {}

TSerProtocol::~TSerProtocol()
{
    Shutdown();
    DetachFromPort();
}

void TSerProtocol::SetComm(SerialPort* port)
{
    if (port == m_comm)
        return;
    if (IsActive()) {
        // The worker keeps the port it started with (and stays attached to hear of its closing);
        // only the delivery of received bytes stops, and the port's reader reads for its owner again.
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->receiving = false;
            m_shared->spaceFreed.notify_all();
        }
        if (m_pulling && m_attachedTo)
            m_attachedTo->endPull();
        m_pulling = false;
    } else {
        DetachFromPort();
    }
    m_comm = port;
    Watch(m_comm, m_commGone);
}

void TSerProtocol::Watch(SerialPort* port, QMetaObject::Connection& connection)
{
    // A port destroyed under us has closed first (and told the worker); forget it here too.
    QObject::disconnect(connection);
    if (!port)
        return;
    connection = connect(port, &QObject::destroyed, this, [this, port] {
        if (m_comm == port)
            m_comm = nullptr;
        if (m_attachedTo == port) {
            m_attachedTo = nullptr;
            m_active = false;
        }
    });
}

int TSerProtocol::ErrorCode() const
{
    return FThread ? FThread->FErrorCode.load() : 0;
}

int TSerProtocol::ErrorCount() const
{
    return FThread ? FThread->FErrorCount.load() : 0;
}

void TSerProtocol::CheckActive() const
{
    if (IsActive())
        throw TSerTransferActive();
}

void TSerProtocol::Execute()
{
    CheckActive();
    Initialize();
    try {
        FThread = CreateThread();
    } catch (...) {
        DetachFromPort();
        throw;
    }
    TransferStart();
    TSerProtocolThread* worker = FThread.get();
    worker->m_thread = std::thread([worker] { worker->Run(); });
}

void TSerProtocol::ExecuteFed()
{
    CheckActive();
    m_fed = true;
    try {
        Execute();
    } catch (...) {
        m_fed = false;
        throw;
    }
}

void TSerProtocol::Feed(const char* data, int count)
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->fed && m_shared->receiving && !m_shared->cancel && !m_shared->portClosed && count > 0)
        m_shared->append(data, size_t(count));
}

void TSerProtocol::Initialize()
{
    FExitCode = ecSuccess;
    {
        std::lock_guard lock(m_shared->mutex);
        // Room for two whole blocks from the port at least, so that a block goes in with one copy and the
        // port's reader can read the next one while the worker takes the last: a smaller buffer splits
        // each block and makes the two threads hand it over piece by piece.
        m_shared->ring.assign(size_t(std::max(FBufferSize, 2 * SerialPort::ReadBlockSize)), 0);
        m_shared->head = 0;
        m_shared->count = 0;
        m_shared->cancel = false;
        m_shared->terminate = false;
        m_shared->portClosed = m_comm == nullptr || !m_comm->isOpen();
        m_shared->stop = m_shared->portClosed;
        m_shared->receiving = true;
        m_shared->fed = m_fed;
        m_shared->worker = {};
        // A receiver reads the port on its worker. A sender's replies are few and short, and answered
        // that fast its next block reaches a receiver that purges its input after each acknowledgement
        // (as rx and rb do) before the purge more often, and is lost: a time-out each.
        m_shared->pull = FMode == tmDownload && !m_fed && !m_shared->portClosed && m_shared->wakeFd.valid();
        DrainWakeFd(m_shared->wakeFd);
    }
    {
        // The worker writes only to an open port; one that closes later is cleared by PortClosing.
        std::lock_guard lock(m_shared->portMutex);
        m_shared->port = m_comm && m_comm->isOpen() ? m_comm : nullptr;
    }
    if (m_comm) {
        if (!m_fed)
            m_comm->purgeBoth();
        m_comm->attachClient(this);
        // The worker reads the port itself: each block reaches the thread that decodes it without a
        // hand-over from the port's reader thread.
        if (m_shared->pull)
            m_comm->beginPull();
    }
    m_pulling = m_comm && m_shared->pull;
    m_active = m_comm != nullptr;
    m_attachedTo = m_comm;
    Watch(m_attachedTo, m_attachedGone);
}

void TSerProtocol::Cancel()
{
    if (!IsActive())
        return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->cancel = true;
    m_shared->stop = true;
    m_shared->wakeAll();
}

void TSerProtocol::Shutdown()
{
    if (!FThread)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->cancel = true;
        m_shared->terminate = true;
        m_shared->stop = true;
        m_shared->wakeAll();
    }
    if (FThread->m_thread.joinable())
        FThread->m_thread.join();
    FExitCode = FThread->m_exitCode;
    FThread.reset();
    m_fed = false;
}

void TSerProtocol::DetachFromPort()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiving = false;
        m_shared->spaceFreed.notify_all();
    }
    if (m_active && m_attachedTo) {
        if (m_pulling)
            m_attachedTo->endPull();
        m_attachedTo->detachClient(this);
    }
    m_pulling = false;
    m_active = false;
    m_attachedTo = nullptr;
    QObject::disconnect(m_attachedGone);
}

void TSerProtocol::WorkerFinished()
{
    if (!FThread)
        return;
    if (FThread->m_thread.joinable())
        FThread->m_thread.join();
    FExitCode = FThread->m_exitCode;
    m_fileProblem = FThread->m_fileProblem;
    DetachFromPort();
    FThread.reset();
    m_fed = false;
    TransferEnd();
}

void TSerProtocol::TransferStart()
{
    if (OnTransferStart)
        CallHandler([this] { OnTransferStart(this); });
}

void TSerProtocol::TransferEnd()
{
    if (OnTransferEnd)
        CallHandler([this] { OnTransferEnd(this, FExitCode); });
}

void TSerProtocol::CallHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        qCritical("Transfer event handler failed: %s", e.what());
    } catch (...) {
        qCritical("Transfer event handler failed");
    }
}

bool TSerProtocol::DataChanged(const char* block, int count)
{
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    // Read again after every wait: a cancel or close may come while the reader waits for room.
    auto taking = [&s] { return s.receiving && !s.fed && !s.cancel && !s.portClosed; };
    if (std::this_thread::get_id() == s.worker) {
        // Pulled by the worker itself, which cannot wait for room only it would make: the buffer grows.
        const bool takes = taking();
        if (takes && count > 0)
            s.append(block, size_t(count));
        return takes;
    }
    bool added = false;
    while (count > 0) {
        if (!taking())
            break;
        size_t capacity = s.ring.size();
        if (s.count == capacity) {
            // Full: hold the port's reader here until the worker makes room.
            s.dataArrived.notify_all();
            s.spaceFreed.wait(lock);
            continue;
        }
        size_t tail = (s.head + s.count) % capacity;
        size_t chunk = std::min({size_t(count), capacity - s.count, capacity - tail});
        std::memcpy(s.ring.data() + tail, block, chunk);
        s.count += chunk;
        block += chunk;
        count -= int(chunk);
        added = true;
    }
    // Bytes the port's reader thread delivered while the worker may wait in the port's pull.
    const bool wakePuller = added && s.pull;
    lock.unlock();
    // Woken after the lock is free, the worker takes the bytes at once instead of waking only to wait
    // for the lock: a stop-and-wait sender pays that second wake-up on every acknowledgement.
    if (added)
        s.dataArrived.notify_all();
    if (wakePuller)
        SignalWakeFd(s.wakeFd);
    return added && count == 0;
}

void TSerProtocol::PortClosing()
{
    Shared& s = *m_shared;
    {
        // Waits for a write in progress; later writes find no port.
        std::lock_guard lock(s.portMutex);
        s.port = nullptr;
    }
    std::lock_guard lock(s.mutex);
    s.portClosed = true;
    s.stop = true;
    s.wakeAll();
}

// ---------------------------------------------------------------------------------------------------
// The worker

TSerProtocolThread::TSerProtocolThread(TSerProtocol* owner)
    : FOwner(owner), FMode(owner->FMode), FTimeout(owner->FTimeout), FMaxErrors(owner->FMaxErrors),
      FStrict(owner->FStrict), m_shared(owner->m_shared), m_stop(&m_shared->stop)
{
    m_local.reserve(size_t(std::max(owner->FBufferSize, 1)));
}

TSerProtocolThread::~TSerProtocolThread()
{
    // The owner joins before it destroys the worker; this only guards a worker that never started.
    if (m_thread.joinable())
        m_thread.join();
}

void TSerProtocolThread::Run()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->worker = std::this_thread::get_id();
    }
    try {
        Initialize();
        if (FMode == tmUpload)
            Upload();
        else
            Download();
        m_exitCode = ecSuccess;
    } catch (const TSerTransferExit& e) {
        m_exitCode = e.code;
    } catch (const std::exception& e) {
        // A fault, not a result: never report it as success.
        qCritical("Transfer failed: %s", e.what());
        m_exitCode = FMode == tmUpload ? ecReadError : ecWriteError;
    } catch (...) {
        qCritical("Transfer failed");
        m_exitCode = FMode == tmUpload ? ecReadError : ecWriteError;
    }
    try {
        // A write the protocol found short: the stream still holds the system's reason.
        if (m_exitCode == ecWriteError && m_createdStream && m_fileProblem.isEmpty()
            && FStream->error() != QFileDevice::NoError) {
            m_fileProblem = ReceivedFileProblem(m_replaceTarget.isEmpty() ? m_streamPath : m_replaceTarget,
                WriteFailureReason(*FStream), !m_replaceTarget.isEmpty());
        }
        if (m_exitCode != ecSuccess && m_createdStream) {
            // A received file that did not end whole is not left under its name; an older file the
            // transfer only added to (a resumed one), or was to replace, stays.
            FStream->close();
            QFile::remove(m_streamPath);
            FStream.reset();
        }
        CloseStream();
    } catch (...) {
    }
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiving = false;
        m_shared->spaceFreed.notify_all();
    }
    // The end reaches the owner's thread after every synchronised event, in order.
    TSerProtocol* owner = FOwner;
    QMetaObject::invokeMethod(owner, [owner] { owner->WorkerFinished(); }, Qt::QueuedConnection);
}

void TSerProtocolThread::Initialize()
{
    FErrorCode = 0;
    FErrorCount = 0;
}

bool TSerProtocolThread::CancelRequested() const
{
    return m_shared->stop.load(std::memory_order_relaxed);
}

bool TSerProtocolThread::LinkClosedAndRead() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->portClosed && !m_shared->cancel && m_localPos == m_local.size() && m_shared->count == 0;
}

int TSerProtocolThread::ReadCharOrSilence(int ms)
{
    if (LinkClosedAndRead())
        return -1;
    if (m_localPos < m_local.size() || Fill(ms))
        return ReadCharTimed(0);
    if (!LinkClosedAndRead() && CancelRequested())
        EndOnCancel();
    return -1;
}

bool TSerProtocolThread::Terminated() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->terminate;
}

bool TSerProtocolThread::Fill(int ms)
{
    TSerProtocol::Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    auto ready = [&] { return s.count > 0 || s.cancel || s.portClosed; };
    if (!ready() && ms > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        bool pulling = s.pull && s.receiving;
        while (pulling && !ready()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const int room = int(std::min<size_t>(s.ring.size() - s.count, size_t(INT_MAX)));
            lock.unlock();
            {
                // Held while pulling, as while writing: the port cannot close under the call, and a
                // close wakes it.
                std::lock_guard portLock(s.portMutex);
                pulling = s.port && s.port->pull(int(left.count()), s.wakeFd.get(), room);
            }
            DrainWakeFd(s.wakeFd);
            lock.lock();
        }
        // Not pulling, or the port cannot be pulled from now: its reader thread delivers, or reports.
        if (!ready())
            s.dataArrived.wait_until(lock, deadline, ready);
    }
    if (s.count == 0)
        return false;
    // Take everything at once: one lock per delivered block, not per byte.
    if (m_localPos == m_local.size()) {
        m_local.clear();
        m_localPos = 0;
    }
    size_t capacity = s.ring.size();
    while (s.count > 0) {
        size_t chunk = std::min(s.count, capacity - s.head);
        m_local.insert(m_local.end(), s.ring.begin() + s.head, s.ring.begin() + s.head + chunk);
        s.head = (s.head + chunk) % capacity;
        s.count -= chunk;
    }
    s.head = 0;
    s.spaceFreed.notify_all();
    return true;
}

void TSerProtocolThread::EndOnCancel()
{
    bool portClosed;
    {
        std::lock_guard lock(m_shared->mutex);
        portClosed = m_shared->portClosed && !m_shared->cancel;
    }
    if (portClosed)
        SetExitCode(ecLinkLost);
    RemoteCan();
    SetExitCode(ecLocalCancel);
}

int TSerProtocolThread::ReadCharWaiting(int ms)
{
    if (CancelRequested()) {
        // A cancel ends at once. A closed port does not take back what came before it: a file whose end
        // is among those bytes still arrives whole.
        std::unique_lock lock(m_shared->mutex);
        if (m_shared->cancel || (m_localPos == m_local.size() && m_shared->count == 0)) {
            lock.unlock();
            EndOnCancel();
        }
    }
    if (m_localPos < m_local.size())
        return m_local[m_localPos++];
    if (Fill(ms))
        return m_local[m_localPos++];
    if (CancelRequested())
        EndOnCancel();
    return -1;
}

int TSerProtocolThread::ReadChar()
{
    for (;;) {
        int c = ReadCharTimed(FTimeout);
        if (c >= 0)
            return c;
        ErrorEvent(erTimeout, false);
    }
}

int TSerProtocolThread::PeekChar()
{
    if (m_localPos < m_local.size() || Fill(0))
        return m_local[m_localPos];
    return -1;
}

bool TSerProtocolThread::CharReceived()
{
    return PeekChar() >= 0;
}

bool TSerProtocolThread::WaitForChar(int ms)
{
    return m_localPos < m_local.size() || Fill(ms);
}

void TSerProtocolThread::WriteBuf(const void* data, int count)
{
    if (count <= 0)
        return;
    // Also while the component is going away, so that the peer still hears the cancel sequence.
    std::lock_guard lock(m_shared->portMutex);
    if (m_shared->port)
        m_shared->port->write(static_cast<const char*>(data), count);
}

void TSerProtocolThread::WriteChar(int byte)
{
    char c = char(byte & 0xFF);
    WriteBuf(&c, 1);
}

void TSerProtocolThread::PurgeRead()
{
    {
        std::lock_guard lock(m_shared->portMutex);
        if (m_shared->port)
            m_shared->port->purgeInput();
    }
    std::lock_guard lock(m_shared->mutex);
    m_shared->head = 0;
    m_shared->count = 0;
    m_shared->spaceFreed.notify_all();
    m_local.clear();
    m_localPos = 0;
}

void TSerProtocolThread::PurgeWrite()
{
    std::lock_guard lock(m_shared->portMutex);
    if (m_shared->port)
        m_shared->port->purgeOutput();
}

void TSerProtocolThread::PurgeReadWrite()
{
    PurgeWrite();
    PurgeRead();
}

int TSerProtocolThread::OutputQueued()
{
    std::lock_guard lock(m_shared->portMutex);
    return m_shared->port ? m_shared->port->outputQueued() : 0;
}

void TSerProtocolThread::OpenStream(const QString& name)
{
    CloseStream();
    auto file = std::make_unique<QFile>(name);
    bool ok = QFileInfo(name).isFile() && file->open(QIODevice::ReadOnly);
    if (!ok) {
        RemoteCan();
        SetExitCode(ecOpenError);
    }
    FStream = std::move(file);
    m_streamPath = name;
}

bool TSerProtocolThread::ResumeStream(const QString& name)
{
    CloseStream();
    auto file = std::make_unique<QFile>();
    QString why;
    switch (OpenRegularFile(*file, name, &why)) {
    case FileOpen::Opened:
        FStream = std::move(file);
        m_streamPath = name;
        return true;
    case FileOpen::Missing:
    case FileOpen::Taken:
        return false;
    case FileOpen::Failed:
        break;
    }
    m_fileProblem = ReceivedFileProblem(name, why, false);
    RemoteCan();
    SetExitCode(ecOpenError);
}

QString TSerProtocolThread::CreateStream(const QString& name, bool replace)
{
    CloseStream();
    auto file = std::make_unique<QFile>();
    QString path;
    QString target;
    QString why;
    if (replace && PathTaken(name)) {
        target = name;
        // Replaces what is there by name, a link included, never the file a link leads to.
        m_replacing = std::make_unique<WholeFileWriter>(name, WholeFileWriter::Link::Replace);
        if (m_replacing->open(*file)) {
            m_streamPath = m_replacing->tempPath();
            path = name;
        } else {
            why = m_replacing->reason();
            m_replacing.reset();
        }
    } else {
        path = m_streamPath = CreateUniqueFile(*file, name, &why);
    }
    if (path.isEmpty()) {
        m_fileProblem = ReceivedFileProblem(name, why, !target.isEmpty());
        RemoteCan();
        SetExitCode(ecCreateError);
    }
    FStream = std::move(file);
    m_replaceTarget = target;
    m_createdStream = true;
    return path;
}

bool TSerProtocolThread::CloseStream()
{
    const bool created = std::exchange(m_createdStream, false);
    const QString target = std::exchange(m_replaceTarget, QString());
    const QString path = std::exchange(m_streamPath, QString());
    // A replacing file that does not take its place goes with its writer.
    const std::unique_ptr<WholeFileWriter> replacing = std::move(m_replacing);
    if (!FStream)
        return true;
    bool ok = true;
    QString why;
    if (FStream->openMode() & QIODevice::WriteOnly)
        ok = FStream->flush();
    FStream->close();
    ok = ok && FStream->error() == QFileDevice::NoError;
    if (!ok)
        why = FStream->errorString();
    // Only a whole file takes the place of the one it replaces.
    if (ok && replacing) {
        ok = replacing->commit();
        why = replacing->reason();
    }
    // A received file whose last data could not be written is not whole.
    if (!ok && created) {
        QFile::remove(path);
        if (m_fileProblem.isEmpty())
            m_fileProblem = ReceivedFileProblem(target.isEmpty() ? path : target, why, !target.isEmpty());
    }
    FStream.reset();
    return ok;
}

bool TSerProtocolThread::EndOfStream()
{
    return !FStream || FStream->pos() >= FStream->size();
}

void TSerProtocolThread::SetExitCode(int code)
{
    throw TSerTransferExit{code};
}

void TSerProtocolThread::ErrorEvent(int code, bool cancel)
{
    int count = ++FErrorCount;
    FErrorCode = code;
    if (count >= FMaxErrors) {
        if (cancel)
            RemoteCan();
        SetExitCode(ecTooManyErrors);
    }
    TSerProtocol* owner = FOwner;
    Synchronize([owner, code, count] {
        if (owner->OnError)
            owner->CallHandler([&] { owner->OnError(owner, code, count); });
    });
}

void TSerProtocolThread::Synchronize(std::function<void()> call)
{
    auto shared = m_shared;
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lock(shared->mutex);
        if (shared->terminate)
            return;
    }
    QMetaObject::invokeMethod(
        FOwner,
        [shared, done, call = std::move(call)] {
            bool run;
            {
                std::lock_guard lock(shared->mutex);
                run = !shared->terminate;
            }
            // Only runs while the worker still waits for it: terminate, which releases the worker,
            // is set on this same thread.
            if (run)
                call();
            std::lock_guard lock(shared->mutex);
            *done = true;
            shared->syncDone.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->syncDone.wait(lock, [&] { return *done || shared->terminate; });
}
