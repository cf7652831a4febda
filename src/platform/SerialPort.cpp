#include "SerialPort.h"

#include "PortMap.h"
#include "RegularFile.h"
#include "SerialTermios.h"
#include "UniqueFd.h"
#include "WakeFd.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <shared_mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How often the reader looks at the modem-status lines; the driver reports no changes by itself.
constexpr int ModemPollMs = 100;
// Received bytes posted to the owning thread but not yet emitted; above this the reader waits, so a
// busy owner slows the line down instead of growing memory without end.
constexpr qint64 OwnerBacklogLimit = 4 * 1024 * 1024;
// A write gives up when the driver has taken no byte for this long plus the time 1 KB takes at the
// line's rate (a USB adapter frees its buffer in such steps).
constexpr int WriteStallMs = 2000;
constexpr int WriteStallBytes = 1024;

bool modemLineOn(int bits, int line)
{
    return (bits & line) != 0;
}

} // namespace

struct SerialPort::Impl {
    explicit Impl(SerialPort* owner)
        : q(owner)
    {
    }

    SerialPort* q;

    // Settings; changed on the owning thread only.
    int comNumber = 0;
    QString node;
    uint32_t baud = 19200;
    int dataBits = 8;
    int stopBits = sbOne;
    int parity = paNone;
    bool dtr = true;
    bool rts = false;

    // The device and the wake-up descriptor. Writers, purges and line queries hold the lock shared;
    // close() takes it exclusively after it has woken everyone and joined the reader.
    mutable std::shared_mutex fdLock;
    UniqueFd fd;
    UniqueFd wake;
    UniqueFd pullWake; // tells the reader thread that pulling began or ended
    std::atomic<bool> isOpen { false };
    std::atomic<bool> closing { false };
    // Counts the opens, so that a hang-up posted by a reader is dropped once its line has been closed.
    std::atomic<unsigned> openCount { 0 };
    std::atomic<uint32_t> lineBaud { 19200 }; // the rate in force, for the writers' stall time-out
    bool modemLines = false; // the device has modem-control lines (not a pty)

    // One writer at a time, so a write call's bytes never interleave with another's; a break and a
    // change of line settings also wait for the write in progress.
    std::mutex writeLock;

    std::thread reader;

    // One thread reads and hands on at a time (the reader thread, or a client pulling), so blocks keep
    // their order. pullBuffer is the pulling client's, under readLock.
    std::mutex readLock;
    std::vector<char> pullBuffer;
    std::atomic<int> pullers { 0 };

    mutable std::mutex errorLock; // guards error
    QString error;

    std::mutex clientLock; // guards clients, inClient and inClientThread
    std::condition_variable clientLeft;
    std::vector<SerialClient*> clients;
    SerialClient* inClient = nullptr;
    std::thread::id inClientThread;

    std::mutex backlogLock; // guards backlog
    std::condition_variable backlogDrained;
    qint64 backlog = 0;

    QString displayName() const { return comNumber > 0 ? QStringLiteral("COM%1").arg(comNumber) : node; }

    void setError(const QString& text)
    {
        std::lock_guard lock(errorLock);
        error = text;
    }

    bool fail(const QString& text)
    {
        setError(text);
        return false;
    }

    bool failErrno(const QString& what, int err)
    {
        return fail(QStringLiteral("%1 (Error %2, %3)").arg(what).arg(err).arg(SystemReason(err)));
    }

    // Applies format and rate to the open device; the caller holds writeLock and fdLock.
    bool applyLine(uint32_t rate, int bits, int stop, int par, bool drain)
    {
        LineTermios line;
        if (!readLineTermios(fd.get(), line, nullptr))
            return failErrno(QStringLiteral("Can't read the settings of %1").arg(displayName()), errno);
        QString why;
        if (!makeRawLine(line, bits, stop, par, &why))
            return fail(why);
        if (!writeLineTermios(fd.get(), line, rate, drain))
            return failErrno(QStringLiteral("Can't set %1 baud on %2").arg(rate).arg(displayName()), errno);
        lineBaud = rate;
        return true;
    }

    // Takes a new rate or format: checked first, applied at once to an open line (after queued output
    // has gone, so a command sent at the old rate, such as a logger's "BAUD=" switch, goes out whole),
    // and kept only when the line took it. `kept` names the setting that stays on a refusal.
    bool changeLine(uint32_t rate, int bits, int stop, int par, const QString& kept)
    {
        LineTermios probe;
        QString why;
        if (!makeRawLine(probe, bits, stop, par, &why))
            return fail(QStringLiteral("%1; the port keeps %2").arg(why, kept));
        if (isOpen) {
            std::lock_guard write(writeLock);
            std::shared_lock lock(fdLock);
            if (!applyLine(rate, bits, stop, par, true))
                return false;
        }
        baud = rate;
        lineBaud = rate;
        dataBits = bits;
        stopBits = stop;
        parity = par;
        return true;
    }

    // Changes one modem-control output; a device without such lines (a pty) has nothing to change.
    bool setModemLine(int line, bool on)
    {
        std::shared_lock lock(fdLock);
        if (!fd.valid())
            return true;
        int bits = line;
        if (ioctl(fd.get(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0)
            return true;
        if (errno == ENOTTY || errno == EINVAL)
            return true;
        return failErrno(QStringLiteral("Can't set the modem lines of %1").arg(displayName()), errno);
    }

    bool modemInput(int line) const
    {
        std::shared_lock lock(fdLock);
        if (!fd.valid() || !modemLines)
            return false;
        int bits = 0;
        if (ioctl(fd.get(), TIOCMGET, &bits) != 0)
            return false;
        return modemLineOn(bits, line);
    }

    void flush(int queue)
    {
        std::shared_lock lock(fdLock);
        if (fd.valid())
            tcflush(fd.get(), queue);
    }

    void signalPullChange()
    {
        std::shared_lock lock(fdLock);
        SignalWakeFd(pullWake);
    }

    // Reads what the device has and hands it on; the caller holds readLock. The read's result.
    ssize_t readAndHandOn(char* buffer, int size)
    {
        ssize_t n = ::read(fd.get(), buffer, size_t(size));
        if (n > 0 && !deliverToClients(buffer, int(n)))
            postToOwner(buffer, int(n));
        return n;
    }

    void signalWake() { SignalWakeFd(wake); }

    void notifyClientsClosing()
    {
        std::vector<SerialClient*> snapshot;
        {
            std::lock_guard lock(clientLock);
            snapshot = clients;
        }
        for (SerialClient* client : snapshot)
            client->PortClosing();
    }

    // Whether a client took the block.
    bool deliverToClients(const char* data, int count)
    {
        std::unique_lock lock(clientLock);
        if (clients.empty())
            return false;
        bool taken = false;
        const std::vector<SerialClient*> snapshot = clients;
        for (SerialClient* client : snapshot) {
            if (std::find(clients.begin(), clients.end(), client) == clients.end())
                continue; // detached while an earlier client had the block
            inClient = client;
            inClientThread = std::this_thread::get_id();
            lock.unlock();
            taken = client->DataChanged(data, count) || taken;
            lock.lock();
            inClient = nullptr;
            clientLeft.notify_all();
        }
        return taken;
    }

    void postToOwner(const char* data, int count)
    {
        // The block is filled before the backlog lock, which the owner takes before it reads the block,
        // and the reader keeps no reference to it: the owning thread alone reads and frees it.
        QByteArray block(data, count);
        {
            std::unique_lock lock(backlogLock);
            backlogDrained.wait(lock, [this] { return backlog < OwnerBacklogLimit || closing; });
            backlog += count;
        }
        QMetaObject::invokeMethod(
            q,
            [this, block = std::move(block)] {
                {
                    std::lock_guard lock(backlogLock);
                    backlog -= block.size();
                }
                backlogDrained.notify_all();
                emit q->rxBlock(block);
            },
            Qt::QueuedConnection);
    }

    void postModemChange(void (SerialPort::*signal)(bool), bool on)
    {
        QMetaObject::invokeMethod(
            q, [this, signal, on] { emit(q->*signal)(on); }, Qt::QueuedConnection);
    }

    void readLoop();
};

void SerialPort::Impl::readLoop()
{
    const int device = fd.get();
    std::vector<char> buffer(ReadBlockSize);
    int lastModem = 0;
    if (modemLines && ioctl(device, TIOCMGET, &lastModem) != 0)
        lastModem = 0;
    Clock::time_point nextModemPoll = Clock::now() + std::chrono::milliseconds(ModemPollMs);
    bool hungUp = false;

    while (!closing) {
        // While a client pulls, the device is watched only for a hang-up (always reported).
        pollfd fds[3] = { { device, short(pullers > 0 ? 0 : POLLIN), 0 }, { wake.get(), POLLIN, 0 },
            { pullWake.get(), POLLIN, 0 } };
        int timeout = -1;
        if (modemLines) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(nextModemPoll - Clock::now());
            timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        int ready = poll(fds, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            hungUp = true;
            break;
        }
        if (closing || (fds[1].revents & POLLIN))
            break;
        if (fds[2].revents & POLLIN)
            DrainWakeFd(pullWake);

        const short events = fds[0].revents;
        if (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            ssize_t n;
            {
                std::lock_guard lock(readLock);
                n = readAndHandOn(buffer.data(), int(buffer.size()));
            }
            // Nothing after all (a pulling client may have taken it): poll again.
            const bool nothing
                = n < 0 && (errno == EAGAIN || errno == EINTR) && !(events & (POLLHUP | POLLERR | POLLNVAL));
            if (n <= 0 && !nothing) {
                // End of file, EIO or a hang-up without data: the device is gone. Stop reading
                // instead of polling a descriptor that will be ready forever.
                hungUp = true;
                break;
            }
        }

        if (modemLines && Clock::now() >= nextModemPoll) {
            nextModemPoll = Clock::now() + std::chrono::milliseconds(ModemPollMs);
            int bits = 0;
            if (ioctl(device, TIOCMGET, &bits) == 0 && bits != lastModem) {
                if (modemLineOn(bits ^ lastModem, TIOCM_CTS))
                    postModemChange(&SerialPort::ctsChanged, modemLineOn(bits, TIOCM_CTS));
                if (modemLineOn(bits ^ lastModem, TIOCM_DSR))
                    postModemChange(&SerialPort::dsrChanged, modemLineOn(bits, TIOCM_DSR));
                if (modemLineOn(bits ^ lastModem, TIOCM_CAR))
                    postModemChange(&SerialPort::rlsdChanged, modemLineOn(bits, TIOCM_CAR));
                lastModem = bits;
            }
        }
    }

    if (hungUp && !closing) {
        // The node may come back at any moment (a brown-out, the peer started again): the dead line must not
        // keep it locked or exclusive. The descriptor itself stays until close(), which the owner calls.
        flock(device, LOCK_UN);
        ioctl(device, TIOCNXCL);
        notifyClientsClosing();
        const unsigned line = openCount;
        QMetaObject::invokeMethod(
            q,
            [this, line] {
                if (isOpen && openCount == line)
                    emit q->hangUp();
            },
            Qt::QueuedConnection);
    }
}

SerialPort::SerialPort(QObject* parent)
    : QObject(parent)
    , m(std::make_unique<Impl>(this))
{
}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::setPort(int comNumber)
{
    m->comNumber = comNumber;
    m->node = comNumber > 0 ? ComPortNode(comNumber) : QString();
}

int SerialPort::port() const
{
    return m->comNumber;
}

void SerialPort::setDeviceNode(const QString& node)
{
    m->comNumber = 0;
    m->node = node;
}

QString SerialPort::deviceNode() const
{
    return m->node;
}

bool SerialPort::setBaudRate(uint32_t baud)
{
    if (baud < MinBaudRate || baud > MaxBaudRate)
        return m->fail(QStringLiteral("%1 baud cannot be set; the port runs from %2 to %3 baud")
                           .arg(baud)
                           .arg(MinBaudRate)
                           .arg(MaxBaudRate));
    return m->changeLine(baud, m->dataBits, m->stopBits, m->parity, {});
}

bool SerialPort::setDataBits(int bits)
{
    return m->changeLine(
        m->baud, bits, m->stopBits, m->parity, QStringLiteral("%1 data bits").arg(m->dataBits));
}

bool SerialPort::setStopBits(int code)
{
    return m->changeLine(m->baud, m->dataBits, code, m->parity, QStringLiteral("its stop bits"));
}

bool SerialPort::setParity(int code)
{
    return m->changeLine(m->baud, m->dataBits, m->stopBits, code, QStringLiteral("its parity"));
}

bool SerialPort::setDtr(bool on)
{
    if (isOpen() && !m->setModemLine(TIOCM_DTR, on))
        return false;
    m->dtr = on;
    return true;
}

bool SerialPort::setRts(bool on)
{
    if (isOpen() && !m->setModemLine(TIOCM_RTS, on))
        return false;
    m->rts = on;
    return true;
}

uint32_t SerialPort::baudRate() const
{
    return m->baud;
}

int SerialPort::dataBits() const
{
    return m->dataBits;
}

int SerialPort::stopBits() const
{
    return m->stopBits;
}

int SerialPort::parity() const
{
    return m->parity;
}

bool SerialPort::dtr() const
{
    return m->dtr;
}

bool SerialPort::rts() const
{
    return m->rts;
}

bool SerialPort::open()
{
    if (isOpen())
        return true;
    if (m->comNumber > 0)
        m->node = ComPortNode(m->comNumber); // the device may have moved since the port was named
    const QString name = m->displayName();
    if (m->node.isEmpty())
        return m->fail(QStringLiteral("Specified device not found (%1).").arg(name));
    auto openError = [&](int err) {
        if (err == ENOENT || err == ENODEV || err == ENXIO)
            return m->fail(QStringLiteral("Specified device not found (%1).").arg(name));
        return m->failErrno(QStringLiteral("Can't open specified device %1").arg(name), err);
    };

    // Non-blocking, so the open does not wait for a carrier; the descriptor stays non-blocking and
    // every wait goes through poll(), which close() can always wake.
    UniqueFd device(
        ::open(QFile::encodeName(m->node).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device.valid())
        return openError(errno);
    // Two programs reading one line would each get half of the bytes: take the line exclusively. The
    // advisory lock also holds against a privileged second opener, which TIOCEXCL lets through.
    if (flock(device.get(), LOCK_EX | LOCK_NB) != 0)
        return openError(errno == EWOULDBLOCK ? EBUSY : errno);
    UniqueFd wake(MakeWakeFd());
    UniqueFd pullWake(MakeWakeFd());
    if (!wake.valid() || !pullWake.valid())
        return openError(errno);
    if (ioctl(device.get(), TIOCEXCL) != 0)
        return openError(errno);

    {
        std::unique_lock lock(m->fdLock);
        m->fd.reset(device.release());
        m->wake.reset(wake.release());
        m->pullWake.reset(pullWake.release());
    }

    {
        std::lock_guard write(m->writeLock);
        std::shared_lock lock(m->fdLock);
        if (!m->applyLine(m->baud, m->dataBits, m->stopBits, m->parity, false)) {
            QString why = lastError();
            lock.unlock();
            std::unique_lock exclusive(m->fdLock);
            ioctl(m->fd.get(), TIOCNXCL);
            m->fd.reset();
            m->wake.reset();
            m->pullWake.reset();
            return m->fail(QStringLiteral("Can't open specified device %1: %2").arg(name, why));
        }
        int bits = 0;
        m->modemLines = ioctl(m->fd.get(), TIOCMGET, &bits) == 0;
    }
    m->closing = false;
    ++m->openCount;
    m->isOpen = true;
    // The kernel raises DTR and RTS on open; put them as the settings say.
    m->setModemLine(TIOCM_DTR, m->dtr);
    m->setModemLine(TIOCM_RTS, m->rts);

    m->reader = std::thread([this] { m->readLoop(); });
    m->setError({});
    return true;
}

void SerialPort::close()
{
    if (!m->isOpen)
        return;
    m->closing = true;
    m->signalWake();
    {
        std::lock_guard lock(m->backlogLock);
    }
    m->backlogDrained.notify_all();
    // A client blocked in DataChanged holds the reader; it must let go before the reader can end.
    m->notifyClientsClosing();
    if (m->reader.joinable())
        m->reader.join();

    std::unique_lock lock(m->fdLock);
    ioctl(m->fd.get(), TIOCNXCL);
    m->fd.reset();
    m->wake.reset();
    m->pullWake.reset();
    m->modemLines = false;
    m->isOpen = false;
}

bool SerialPort::isOpen() const
{
    return m->isOpen;
}

QString SerialPort::lastError() const
{
    std::lock_guard lock(m->errorLock);
    return m->error;
}

bool SerialPort::write(const char* data, int count)
{
    if (count < 0 || (count > 0 && !data))
        return m->fail(QStringLiteral("Nothing to write"));
    std::lock_guard write(m->writeLock);
    std::shared_lock lock(m->fdLock);
    if (!m->fd.valid() || m->closing)
        return m->fail(QStringLiteral("The port is not open"));

    const int stallMs
        = WriteStallMs + int(uint64_t(WriteStallBytes) * 10 * 1000 / std::max<uint32_t>(1, m->lineBaud));
    Clock::time_point lastProgress = Clock::now();
    int done = 0;
    while (done < count) {
        ssize_t n = ::write(m->fd.get(), data + done, size_t(count - done));
        if (n > 0) {
            done += int(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return m->failErrno(QStringLiteral("Write to %1 failed").arg(m->displayName()), errno);

        // The driver's buffer is full: wait for room, for the port to close, or for the stall limit.
        auto waited
            = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress).count();
        if (waited >= stallMs)
            return m->fail(QStringLiteral("Write to %1 timed out: %2 of %3 bytes sent")
                               .arg(m->displayName())
                               .arg(done)
                               .arg(count));
        pollfd fds[2] = { { m->fd.get(), POLLOUT, 0 }, { m->wake.get(), POLLIN, 0 } };
        if (poll(fds, 2, int(stallMs - waited)) < 0 && errno != EINTR)
            return m->failErrno(QStringLiteral("Write to %1 failed").arg(m->displayName()), errno);
        if (m->closing)
            return m->fail(QStringLiteral("The port closed: %1 of %2 bytes sent").arg(done).arg(count));
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return m->fail(QStringLiteral("Write to %1 failed: the device is gone").arg(m->displayName()));
    }
    return true;
}

qint64 SerialPort::writeSome(const char* data, qint64 count)
{
    if (count < 0 || (count > 0 && !data)) {
        m->fail(QStringLiteral("Nothing to write"));
        return -1;
    }
    std::lock_guard write(m->writeLock);
    std::shared_lock lock(m->fdLock);
    if (!m->fd.valid() || m->closing) {
        m->fail(QStringLiteral("The port is not open"));
        return -1;
    }
    for (;;) {
        const ssize_t n = ::write(m->fd.get(), data, size_t(count));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        m->failErrno(QStringLiteral("Write to %1 failed").arg(m->displayName()), errno);
        return -1;
    }
}

bool SerialPort::writeByte(char byte)
{
    return write(&byte, 1);
}

bool SerialPort::writeText(const QByteArray& text)
{
    return write(text.constData(), int(text.size()));
}

int SerialPort::outputQueued() const
{
    std::shared_lock lock(m->fdLock);
    int queued = 0;
    if (!m->fd.valid() || ioctl(m->fd.get(), TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void SerialPort::purgeInput()
{
    m->flush(TCIFLUSH);
}

void SerialPort::purgeOutput()
{
    m->flush(TCOFLUSH);
}

void SerialPort::purgeBoth()
{
    m->flush(TCIOFLUSH);
}

bool SerialPort::setBreak(bool on)
{
    std::shared_lock lock(m->fdLock);
    if (!m->fd.valid())
        return m->fail(QStringLiteral("The port is not open"));
    if (ioctl(m->fd.get(), on ? TIOCSBRK : TIOCCBRK) != 0)
        return m->failErrno(QStringLiteral("Can't send a break on %1").arg(m->displayName()), errno);
    return true;
}

bool SerialPort::sendBreak(int ms)
{
    // Holding the writers off keeps bytes from being swallowed by the break.
    std::lock_guard write(m->writeLock);
    if (!setBreak(true))
        return false;
    {
        std::shared_lock lock(m->fdLock);
        Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(0, ms));
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || m->closing)
                break;
            pollfd wake { m->wake.get(), POLLIN, 0 };
            poll(&wake, 1, int(left));
        }
    }
    return setBreak(false);
}

bool SerialPort::cts() const
{
    return m->modemInput(TIOCM_CTS);
}

bool SerialPort::dsr() const
{
    return m->modemInput(TIOCM_DSR);
}

bool SerialPort::rlsd() const
{
    return m->modemInput(TIOCM_CAR);
}

void SerialPort::attachClient(SerialClient* client)
{
    if (!client)
        return;
    std::lock_guard lock(m->clientLock);
    if (std::find(m->clients.begin(), m->clients.end(), client) == m->clients.end())
        m->clients.push_back(client);
}

void SerialPort::detachClient(SerialClient* client)
{
    std::unique_lock lock(m->clientLock);
    m->clients.erase(std::remove(m->clients.begin(), m->clients.end(), client), m->clients.end());
    // A client may detach itself from within its own call, on whichever thread made it.
    m->clientLeft.wait(
        lock, [&] { return m->inClient != client || m->inClientThread == std::this_thread::get_id(); });
}

void SerialPort::beginPull()
{
    ++m->pullers;
    m->signalPullChange();
}

void SerialPort::endPull()
{
    --m->pullers;
    m->signalPullChange();
}

bool SerialPort::pull(int ms, int wakeFd, int maxBytes)
{
    std::shared_lock lock(m->fdLock);
    if (!m->fd.valid() || m->closing || maxBytes <= 0)
        return false;
    pollfd fds[3] = { { m->fd.get(), POLLIN, 0 }, { m->wake.get(), POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
    int ready = poll(fds, wakeFd >= 0 ? 3 : 2, std::max(ms, 0));
    if (ready < 0)
        return errno == EINTR;
    if (m->closing || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
        return false;
    if (!(fds[0].revents & POLLIN))
        return true;
    std::lock_guard read(m->readLock);
    if (m->pullBuffer.size() < size_t(ReadBlockSize))
        m->pullBuffer.resize(size_t(ReadBlockSize));
    ssize_t n = m->readAndHandOn(m->pullBuffer.data(), std::min(maxBytes, ReadBlockSize));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

namespace {

// The answers the original port query could give, highest first.
constexpr uint32_t SwitchRates[] = { 921600, 128000, 115200 };
constexpr uint32_t DefaultMaxBaud = 19200;

// USB and virtual drivers that run any rate the adapter's clock allows (their own limits lie above
// 921600 or close to it, and a rate they cannot reach exactly is rounded by the driver).
constexpr const char* AnyRateDrivers[]
    = { "pty", "ftdi_sio", "cp210x", "ch341-uart", "ch341", "pl2303", "cdc_acm" };

uint32_t switchRateFor(uint64_t highest)
{
    for (uint32_t rate : SwitchRates)
        if (highest >= rate)
            return rate;
    return DefaultMaxBaud;
}

} // namespace

uint32_t SerialPort::maxBaudRateForDriver(const QString& driver, uint64_t uartClock)
{
    // A UART of the serial core divides its clock by 16 at the fastest.
    if (uartClock > 0)
        return switchRateFor(uartClock / 16);
    for (const char* known : AnyRateDrivers)
        if (driver == QLatin1String(known))
            return SwitchRates[0];
    return DefaultMaxBaud;
}

uint32_t SerialPort::maxBaudRateFor(const QString& node)
{
    QString path = QFileInfo(node).canonicalFilePath();
    if (path.isEmpty())
        path = node;
    if (path.startsWith(QLatin1String("/dev/pts/")))
        return maxBaudRateForDriver(QStringLiteral("pty"));
    const QString sys = QStringLiteral("/sys/class/tty/") + QFileInfo(path).fileName();
    const QString driver
        = QFileInfo(QFileInfo(sys + QStringLiteral("/device/driver")).symLinkTarget()).fileName();
    uint64_t clock = 0;
    QFile clockFile(sys + QStringLiteral("/uartclk"));
    if (clockFile.open(QIODevice::ReadOnly))
        clock = clockFile.readAll().trimmed().toULongLong();
    return maxBaudRateForDriver(driver, clock);
}
