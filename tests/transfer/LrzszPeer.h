#pragma once
// Runs one lrzsz program (sz rz sx rx sb rb) as the independent peer of a transfer: the program gets
// one pseudo-terminal's slave as stdin and stdout, our SerialPort opens a second pseudo-terminal's
// slave, and a relay thread copies bytes between the two masters (where a test can also mangle them).
// Header-only, so that tests and benchmarks share it. Typical use:
//     LrzszPeer peer;                                        // ptys, relay, our port opened
//     peer.start("sz", {"-q", "-t", "50", file}, folder);    // the program, in its folder
//     component.SetComm(&peer.port()); component.Execute();
//     int code = waitForTransferEnd(component, 60000);       // Qt events handled meanwhile
//     int status = peer.wait(30000);                         // the program's exit status
#include "platform/SerialPort.h"
#include "transfer/SerProtocol.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lrzsz {

// Handles Qt events (engine events among them) for `ms` milliseconds, without spinning.
inline void pumpEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One raw pseudo-terminal: the master stays here, the slave is opened by path (or kept for a child).
struct RawPty {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    RawPty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        slavePath = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~RawPty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;
};

// Starts `program` (searched in PATH) in `workDir` with stdin and stdout on the file `stdio` and stderr
// into `stderrPath`. By fork and exec, which ThreadSanitizer follows: QProcess starts its child with a
// vfork-like clone the sanitizer does not see, after which it records none of the starting thread's
// locks, so every hand-over through a mutex from that thread would later read as a race.
inline pid_t spawn(const std::string& stdio, const QString& program, const QStringList& args,
                   const QString& workDir, const QString& stderrPath)
{
    std::vector<std::string> argv{program.toStdString()};
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string dir = workDir.toStdString();
    std::string err = stderrPath.toStdString();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        int fd = ::open(stdio.c_str(), O_RDWR | O_NOCTTY);
        int efd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || efd < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(efd, 2);
        // Tests stop programs with SIGINT; a test run started in the background by a shell has it ignored,
        // and lrzsz keeps an ignored SIGINT ignored.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    return pid;
}

// The exit status of `pid` once it ended (128 + signal when killed; `pid` := -1), or -1 after `timeoutMs`.
// Qt events are handled meanwhile.
inline int waitFor(pid_t& pid, int timeoutMs)
{
    if (pid <= 0)
        return -1;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (timer.elapsed() >= timeoutMs)
            return -1;
        pumpEventsFor(5);
    }
}

// Which way a relayed chunk travels.
enum class Direction { ToPeer, ToEngine };

// rb purges its input just after it asks for the next header, so an end-of-batch block that answers the
// ask at once is lost now and then (more often on a loaded machine), and rb asks again only after ten
// seconds: a sender whose grace is over by then leaves rb waiting for a header, every file complete.
// Watches the bytes of a line for that state, so a test can tell it from a sender that ended wrongly.
class EndBlockWatch {
public:
    void toPeer(const char* data, size_t count)
    {
        m_tail.append(data, qsizetype(count));
        if (m_tail.size() > Keep)
            m_tail.remove(0, m_tail.size() - Keep);
        m_askedSince = false;
    }
    void toSender(const char* data, size_t count)
    {
        if (count > 0 && std::memchr(data, 'C', count))
            m_askedSince = true;
    }
    // The last thing sent was an end-of-batch block (block 0 of zeros, 128 or 1024 bytes) and the
    // receiver has asked for a header since.
    bool receiverMissedTheEndBlock() const
    {
        if (!m_askedSince)
            return false;
        for (const auto& [start, size] : {std::pair{'\x01', 128}, std::pair{'\x02', 1024}}) {
            const QByteArray expected = QByteArray(1, start) + QByteArray("\x00\xFF", 2) + QByteArray(size + 2, '\0');
            if (m_tail.endsWith(expected))
                return true;
        }
        return false;
    }

private:
    static constexpr qsizetype Keep = 1029;
    QByteArray m_tail;
    bool m_askedSince = false;
};

// The exit status of a receiving rb after a YMODEM batch, from a wait's result: one left waiting only
// because it purged the end-of-batch block is stopped and counts as 0.
inline int batchReceiverStatus(int waitResult, const EndBlockWatch& watch, const std::function<void()>& stop)
{
    if (waitResult != -1 || !watch.receiverMissedTheEndBlock())
        return waitResult;
    std::fprintf(stderr, "rb purged the end-of-batch block and waits for a header: stopped\n");
    stop();
    return 0;
}

// A serial line's speed and latency for the relay; none by default (as fast as the ptys go).
struct LinePace {
    double bytesPerSecond = 0;
    int latencyMs = 0;
};

class LrzszPeer {
public:
    // A mangler may change, drop or add bytes of each chunk before it goes on (runs on the relay thread).
    using Mangler = std::function<void(Direction, std::vector<char>&)>;

    // Opens `port` on the engine's side of the line (not yet running any program).
    explicit LrzszPeer(Mangler mangler = {}) : LrzszPeer(std::move(mangler), LinePace{}) {}
    // Paced like a serial line: a byte arrives once the line has carried the bytes before it and the
    // latency has passed, and a writer finds the line full as a serial port's output would be.
    LrzszPeer(Mangler mangler, LinePace pace)
        : m_mangler(std::move(mangler)), m_bytesPerSecond(pace.bytesPerSecond),
          m_latency(std::chrono::milliseconds(pace.latencyMs))
    {
        if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("pipe failed");
        m_relay = std::thread([this] { relay(); });
        m_port.setDeviceNode(QString::fromStdString(m_engine.slavePath));
        if (!m_port.open())
            throw std::runtime_error("cannot open the engine's pty: " + m_port.lastError().toStdString());
    }

    ~LrzszPeer()
    {
        for (pid_t* pid : {&m_pid, &m_enginePid}) {
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                waitFor(*pid, 5000);
            }
        }
        m_port.close();
        {
            std::lock_guard lock(m_holdLock);
            m_stopRelay = true;
        }
        m_holdReleased.notify_all();
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
        m_relay.join();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    LrzszPeer(const LrzszPeer&) = delete;
    LrzszPeer& operator=(const LrzszPeer&) = delete;

    SerialPort& port() { return m_port; }

    // Starts `program` (searched in PATH) in `workDir` with the peer's slave as stdin and stdout and
    // stderr into a file that stderrText() returns.
    void start(const QString& program, const QStringList& args, const QString& workDir)
    {
        m_stderrPath = workDir + "/.peer-stderr-" + QString::number(reinterpret_cast<quintptr>(this));
        m_peerGone = false;
        m_pid = spawn(m_peer.slavePath, program, args, workDir, m_stderrPath);
    }

    // For a comparison run of two lrzsz programs on the same line: closes our port and starts
    // `program` on the engine's side instead.
    void startOnEngineSide(const QString& program, const QStringList& args, const QString& workDir)
    {
        m_port.close();
        m_enginePid = spawn(m_engine.slavePath, program, args, workDir, workDir + "/.engine-side-stderr");
    }

    // Waits for the program to end: its exit status (128 + signal when killed), or -1 when it still
    // runs after `timeoutMs`. Qt events are handled meanwhile, so engine events keep flowing.
    int wait(int timeoutMs)
    {
        int status = waitFor(m_pid, timeoutMs);
        if (status >= 0) {
            m_peerGone = true;
            m_status = status;
        }
        return m_pid > 0 ? -1 : m_status;
    }
    int waitEngineSide(int timeoutMs) { return waitFor(m_enginePid, timeoutMs); }

    bool running() const { return m_pid > 0; }
    // wait() for a receiving rb after a YMODEM batch (see batchReceiverStatus).
    int waitBatchReceiver(int timeoutMs)
    {
        const int status = wait(timeoutMs);
        std::unique_lock lock(m_watchLock);
        const EndBlockWatch watch = m_endBlockWatch;
        lock.unlock();
        return batchReceiverStatus(status, watch, [this] {
            signal(SIGKILL);
            wait(5000);
        });
    }
    void signal(int sig)
    {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }
    QByteArray stderrText() const
    {
        QFile f(m_stderrPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Whether the program's cancel (a run of CANs; five in a row never occur by chance in test data)
    // has crossed toward the engine. A program killed
    // by a signal may flush its own cancel from the line before it is read, so tests ask.
    bool peerCancelSeen() const { return m_peerCancelSeen; }
    // Puts `bytes` on the line toward the engine as if the program had sent them.
    void injectToEngine(const QByteArray& bytes)
    {
        {
            std::lock_guard lock(m_injectLock);
            // A deep copy: the relay thread must not share the caller's implicitly shared data.
            m_inject.append(bytes.constData(), bytes.size());
        }
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    }
    // Hangs up the engine's side of the line, as an unplugged cable or a peer whose end of the line went
    // away would: the relay lets go of the pseudo-terminal, so the engine's port sees a hang-up.
    void hangUp()
    {
        m_hangUp = true;
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    }
    // Bytes the relay carried so far each way.
    long long bytesToPeer() const { return m_toPeer; }
    long long bytesToEngine() const { return m_toEngine; }

    // Stops the line once `bytes` have been read going `dir`: the chunk that reaches the count is held, and
    // nothing moves either way, until release(). A test acts on a transfer known to be under way, however
    // fast or slow the machine, then releases. Arm it before the program starts.
    void holdAt(Direction dir, long long bytes)
    {
        std::lock_guard lock(m_holdLock);
        m_holdDirection = dir;
        m_holdAt = bytes;
        m_holding = false;
    }
    // Whether the line is held now.
    bool holding() const { return m_holding; }
    // Waits (handling Qt events) until the line is held or `timeoutMs` passed; whether it is held.
    bool waitUntilHeld(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_holding && timer.elapsed() < timeoutMs)
            pumpEventsFor(5);
        return m_holding;
    }
    void release()
    {
        {
            std::lock_guard lock(m_holdLock);
            m_holdAt = -1;
        }
        m_holdReleased.notify_all();
    }

private:
    using Clock = std::chrono::steady_clock;
    // Bytes on their way one way, each chunk with the time it may arrive.
    struct Lane {
        int from;
        int to;
        Direction dir;
        std::atomic<long long>& counter;
        std::deque<std::pair<Clock::time_point, std::vector<char>>> queue;
        size_t queued = 0;
        Clock::time_point lineFree{};

        bool ready(Clock::time_point now) const { return !queue.empty() && queue.front().first <= now; }
        void clear()
        {
            queue.clear();
            queued = 0;
        }
    };

    bool paced() const { return m_bytesPerSecond > 0; }

    // Copies both ways until told to stop; a side that cannot take more is not read from meanwhile,
    // so back-pressure reaches the writer. Data for a program that has ended is dropped.
    void relay()
    {
        Lane toPeer{m_engine.master, m_peer.master, Direction::ToPeer, m_toPeer, {}, 0, {}};
        Lane toEngine{m_peer.master, m_engine.master, Direction::ToEngine, m_toEngine, {}, 0, {}};
        std::vector<char> chunk(65536);
        while (!m_stopRelay) {
            const Clock::time_point now = Clock::now();
            int timeout = m_peerGone ? 20 : 200;
            for (const Lane* lane : {&toPeer, &toEngine}) {
                if (!lane->queue.empty() && !lane->ready(now)) {
                    auto wait = std::chrono::ceil<std::chrono::milliseconds>(lane->queue.front().first - now);
                    timeout = std::min(timeout, int(wait.count()));
                }
            }
            pollfd fds[3] = {{m_wake[0], POLLIN, 0},
                             {m_engine.master, short(canRead(toPeer) ? POLLIN : 0), 0},
                             {m_peer.master, short(canRead(toEngine) ? POLLIN : 0), 0}};
            if (toEngine.ready(now))
                fds[1].events |= POLLOUT;
            if (toPeer.ready(now))
                fds[2].events |= POLLOUT;
            if (poll(fds, 3, timeout) < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(m_wake[0], drain, sizeof drain) > 0) {
                }
            }
            {
                std::lock_guard lock(m_injectLock);
                if (!m_inject.isEmpty() && toEngine.queue.empty()) {
                    toEngine.queue.emplace_back(Clock::now(), std::vector<char>(m_inject.begin(), m_inject.end()));
                    toEngine.queued = toEngine.queue.back().second.size();
                    m_inject.clear();
                }
            }
            if (m_hangUp && m_engine.master >= 0) {
                for (int* fd : { &m_engine.master, &m_engine.slave }) {
                    ::close(*fd);
                    *fd = -1;
                }
                toPeer.from = -1;
                toEngine.to = -1;
                toEngine.clear();
            }
            if (m_peerGone) {
                toPeer.clear();
                tcflush(m_peer.slave, TCIFLUSH);
            }
            move(toPeer, chunk);
            move(toEngine, chunk);
        }
    }

    // Unpaced, one chunk at a time; paced, as much as a serial port's output buffer would hold.
    bool canRead(const Lane& lane) const { return lane.queued == 0 || (paced() && lane.queued < PacedBacklog); }

    void move(Lane& lane, std::vector<char>& chunk)
    {
        if (canRead(lane)) {
            // Paced, small reads keep the arrival times close to a byte stream's.
            size_t want = paced() ? PacedReadBytes : chunk.size();
            ssize_t n = ::read(lane.from, chunk.data(), want);
            if (n > 0) {
                std::vector<char> pending(chunk.begin(), chunk.begin() + n);
                lane.counter += n;
                holdIfDue(lane.dir, lane.counter);
                if (lane.dir == Direction::ToEngine) {
                    for (char ch : pending) {
                        m_canRun = ch == 0x18 ? m_canRun + 1 : 0;
                        if (m_canRun >= 5)
                            m_peerCancelSeen = true;
                    }
                }
                if (m_mangler)
                    m_mangler(lane.dir, pending);
                {
                    std::lock_guard lock(m_watchLock);
                    if (lane.dir == Direction::ToPeer)
                        m_endBlockWatch.toPeer(pending.data(), pending.size());
                    else
                        m_endBlockWatch.toSender(pending.data(), pending.size());
                }
                if (lane.dir == Direction::ToPeer && m_peerGone)
                    pending.clear();
                Clock::time_point arrival = Clock::now();
                if (paced()) {
                    auto lineTime = std::chrono::nanoseconds(int64_t(1e9 * double(pending.size()) / m_bytesPerSecond));
                    lane.lineFree = std::max(lane.lineFree, arrival) + lineTime;
                    arrival = lane.lineFree + m_latency;
                }
                if (!pending.empty()) {
                    lane.queued += pending.size();
                    lane.queue.emplace_back(arrival, std::move(pending));
                }
            }
        }
        while (lane.ready(Clock::now())) {
            std::vector<char>& front = lane.queue.front().second;
            ssize_t n = ::write(lane.to, front.data(), front.size());
            if (n <= 0)
                return;
            lane.queued -= size_t(n);
            front.erase(front.begin(), front.begin() + n);
            if (front.empty())
                lane.queue.pop_front();
        }
    }

    static constexpr size_t PacedReadBytes = 64;
    static constexpr size_t PacedBacklog = 1024;

    // On the relay thread: blocks while a hold for `dir` is due at `count` and not released.
    void holdIfDue(Direction dir, long long count)
    {
        std::unique_lock lock(m_holdLock);
        auto due
            = [&] { return m_holdAt >= 0 && m_holdDirection == dir && count >= m_holdAt && !m_stopRelay; };
        if (!due())
            return;
        m_holding = true;
        m_holdReleased.wait(lock, [&] { return !due(); });
        m_holding = false;
    }

    RawPty m_engine;
    RawPty m_peer;
    Mangler m_mangler;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopRelay{false};
    std::atomic<bool> m_peerGone{true};
    std::atomic<bool> m_hangUp { false };
    std::atomic<long long> m_toPeer{0};
    std::atomic<long long> m_toEngine{0};
    std::atomic<bool> m_peerCancelSeen{false};
    mutable std::mutex m_watchLock;
    EndBlockWatch m_endBlockWatch;
    std::mutex m_injectLock;
    QByteArray m_inject;
    int m_canRun = 0;
    std::mutex m_holdLock;
    std::condition_variable m_holdReleased;
    Direction m_holdDirection = Direction::ToPeer;
    long long m_holdAt = -1; // the count that holds the line; -1: none
    std::atomic<bool> m_holding { false };
    const double m_bytesPerSecond = 0;
    const std::chrono::milliseconds m_latency{0};
    std::thread m_relay;
    SerialPort m_port;
    pid_t m_pid = -1;
    pid_t m_enginePid = -1;
    int m_status = -1;
    QString m_stderrPath;
};

// With CORVANITE_TRACE_RELAY set, a mangler that prints the start of every relayed chunk to stderr
// with a millisecond stamp (for looking into a failing exchange); else none.
inline LrzszPeer::Mangler traceFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("CORVANITE_TRACE_RELAY"))
        return {};
    return [](Direction d, std::vector<char>& b) {
        QByteArray head(b.data(), qsizetype(std::min<size_t>(b.size(), 40)));
        fprintf(stderr, "%05lld %s %zu: %s\n", QDateTime::currentMSecsSinceEpoch() % 100000,
                d == Direction::ToPeer ? ">>" : "<<", b.size(), head.toHex(' ').constData());
    };
}

// Runs Qt events until `component`'s transfer has ended (OnTransferEnd fired) or `timeoutMs` passed.
// Returns the exit code, or INT_MIN on time-out.
inline int waitForTransferEnd(TSerProtocol& component, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (component.IsActive() && timer.elapsed() < timeoutMs)
        pumpEventsFor(10);
    return component.IsActive() ? INT32_MIN : component.ExitCode();
}

// A file of `size` pseudo-random bytes from `seed` (every byte value, control bytes included).
inline QByteArray randomBytes(qsizetype size, uint32_t seed)
{
    QByteArray out(size, Qt::Uninitialized);
    uint32_t x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x >> 24);
    }
    return out;
}

}  // namespace lrzsz
