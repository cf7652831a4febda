#pragma once
// What the transfer benchmarks share: CPU time of this process and its children; PacedRelay, a
// simulated serial line between two descriptors; and PacedLine, such a line between our SerialPort
// and an lrzsz program.
//
// The paced line runs at 115200 baud (11520 bytes/s at 10 bits a byte) with 2 ms latency each way: each
// byte leaves when the line is free and arrives 2 ms after it was sent. Each side queues at most a
// driver's buffer (4 KB), so a fast writer is held back as by a real port. It suits stop-and-wait and
// streaming protocols alike.
#include "../tests/transfer/LrzszPeer.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <deque>
#include <sys/resource.h>
#include <thread>

namespace benchline {

// CPU seconds of this process and of its waited-for children.
inline double cpuSeconds()
{
    auto seconds = [](int who) {
        rusage u {};
        getrusage(who, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
            + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

// Starts `program` in `dir` with the pty slave `slave` as stdin and stdout (stderr to /dev/null).
inline pid_t spawnOnPty(
    const QString& program, const QStringList& args, const std::string& slave, const QString& dir)
{
    return lrzsz::spawn(slave, program, args, dir, "/dev/null");
}

// Carries bytes both ways between two non-blocking descriptors (pty masters, or a pty's slave side) as
// the paced line, on a thread of its own, until destroyed.
class PacedRelay {
public:
    static constexpr double BytesPerSecond = 11520;
    static constexpr auto Latency = std::chrono::milliseconds(2);
    static constexpr size_t DriverBuffer = 4096;

    PacedRelay(int a, int b)
        : m_a(a)
        , m_b(b)
        , m_relay([this] { run(); })
    {
    }
    ~PacedRelay()
    {
        m_stop = true;
        m_relay.join();
    }
    PacedRelay(const PacedRelay&) = delete;
    PacedRelay& operator=(const PacedRelay&) = delete;

private:
    using Clock = std::chrono::steady_clock;
    struct Direction {
        int from;
        int to;
        std::deque<std::pair<Clock::time_point, char>> inFlight;
        Clock::time_point lineFree = Clock::now();
    };

    void run()
    {
        Direction dirs[2] = { { m_a, m_b, {}, Clock::now() }, { m_b, m_a, {}, Clock::now() } };
        const auto byteTime = std::chrono::nanoseconds(int64_t(1e9 / BytesPerSecond));
        char buf[512];
        while (!m_stop) {
            auto now = Clock::now();
            for (Direction& d : dirs) {
                // Take what the writer has, as far as the driver's buffer reaches.
                size_t room = d.inFlight.size() < DriverBuffer ? DriverBuffer - d.inFlight.size() : 0;
                ssize_t n = room ? ::read(d.from, buf, std::min(room, sizeof buf)) : 0;
                for (ssize_t i = 0; i < n; ++i) {
                    d.lineFree = std::max(d.lineFree, now) + byteTime;
                    d.inFlight.emplace_back(d.lineFree + Latency, buf[i]);
                }
                std::string out;
                while (!d.inFlight.empty() && d.inFlight.front().first <= now) {
                    out += d.inFlight.front().second;
                    d.inFlight.pop_front();
                }
                size_t done = 0;
                while (done < out.size()) {
                    ssize_t w = ::write(d.to, out.data() + done, out.size() - done);
                    if (w <= 0)
                        break;
                    done += size_t(w);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    int m_a;
    int m_b;
    std::atomic<bool> m_stop { false };
    std::thread m_relay;
};

class PacedLine {
public:
    static constexpr double BytesPerSecond = PacedRelay::BytesPerSecond;

    PacedLine()
    {
        m_port.setDeviceNode(QString::fromStdString(m_engine.slavePath));
        m_port.open();
    }
    ~PacedLine()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_port.close();
    }
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    SerialPort& port() { return m_port; }
    void start(const QString& program, const QStringList& args, const QString& dir)
    {
        m_pid = spawnOnPty(program, args, m_peer.slavePath, dir);
    }
    // The program's exit status, or -1 when it still runs after `timeoutMs`; Qt events run meanwhile.
    int wait(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (timer.elapsed() > timeoutMs)
                return -1;
            lrzsz::pumpEventsFor(5);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

private:
    lrzsz::RawPty m_engine;
    lrzsz::RawPty m_peer;
    PacedRelay m_relay { m_engine.master, m_peer.master };
    SerialPort m_port;
    pid_t m_pid = -1;
};

} // namespace benchline
