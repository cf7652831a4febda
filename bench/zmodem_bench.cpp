// ZMODEM throughput over pseudo-terminals at full speed: the engine against lrzsz, next to lrzsz against itself
// over the same kind of relayed pty line. Prints wall time, MB/s and CPU time per MB for each pairing and the
// ratios (lrzsz time / engine time: 1.0 or more means the engine is no slower). The data time ends when the
// receiver holds the whole file; the session time adds the closing exchange, whose "OO" a pty often loses (sz
// flushes its line as it exits), so both sides then wait out their time-outs.
//
// Then the same engine transfers over a simulated 115200-baud line with 2 ms latency each way, as payload bytes
// per second over the line's 11520 bytes per second.
//
//   zmodem_bench [MiB]     (default 64)
#include "../tests/transfer/LrzszPeer.h"
#include "transfer/SerZmodem.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <deque>
#include <sys/resource.h>

using namespace lrzsz;

namespace {

struct Result {
    double seconds = 0;      // until the receiver held the whole file
    double totalSeconds = 0; // until both sides had ended (includes the end-of-session exchange)
    double cpuSeconds = 0;
    bool ok = false;
};

double cpuOf(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpuNow() { return cpuOf(RUSAGE_SELF) + cpuOf(RUSAGE_CHILDREN); }

pid_t spawn(const char* program, const std::vector<const char*>& args, const std::string& slave, const QString& dir)
{
    std::vector<char*> argv{ const_cast<char*>(program) };
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    std::string d = dir.toStdString();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        int null = ::open("/dev/null", O_WRONLY);
        if (fd < 0 || chdir(d.c_str()) != 0)
            _exit(127);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(null, 2);
        execvp(program, argv.data());
        _exit(127);
    }
    return pid;
}

// sz and rz, each on its own pty, joined by a relay like the one the engine runs behind.
Result lrzszPair(const QString& from, const QString& to, const QByteArray& content)
{
    RawPty a, b;
    std::atomic<bool> stop{ false };
    std::thread relay([&] {
        std::vector<char> ab, ba, chunk(65536);
        auto move = [&](int src, int dst, std::vector<char>& pending) {
            if (pending.empty()) {
                ssize_t n = ::read(src, chunk.data(), chunk.size());
                if (n > 0)
                    pending.assign(chunk.begin(), chunk.begin() + n);
            }
            while (!pending.empty()) {
                ssize_t n = ::write(dst, pending.data(), pending.size());
                if (n <= 0)
                    return;
                pending.erase(pending.begin(), pending.begin() + n);
            }
        };
        while (!stop) {
            pollfd fds[2] = { { a.master, short((ab.empty() ? POLLIN : 0) | (ba.empty() ? 0 : POLLOUT)), 0 },
                { b.master, short((ba.empty() ? POLLIN : 0) | (ab.empty() ? 0 : POLLOUT)), 0 } };
            poll(fds, 2, 50);
            move(a.master, b.master, ab);
            move(b.master, a.master, ba);
        }
    });
    double cpu0 = cpuNow();
    QElapsedTimer timer;
    timer.start();
    pid_t rz = spawn("rz", { "-q", "-y" }, b.slavePath, to);
    pid_t sz = spawn("sz", { "-q", "data.bin" }, a.slavePath, from);
    Result r;
    while (QFileInfo(to + "/data.bin").size() < content.size() && waitpid(rz, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    int s1 = 0, s2 = 0;
    waitpid(sz, &s1, 0);
    waitpid(rz, &s2, 0);
    r.totalSeconds = double(timer.nsecsElapsed()) / 1e9;
    stop = true;
    relay.join();
    r.cpuSeconds = cpuNow() - cpu0;
    QFile out(to + "/data.bin");
    r.ok = WIFEXITED(s1) && WEXITSTATUS(s1) == 0 && WIFEXITED(s2) && WEXITSTATUS(s2) == 0
        && out.open(QIODevice::ReadOnly) && out.readAll() == content;
    return r;
}

// One engine transfer of data.bin over `line` (an LrzszPeer or a SlowLine) against rz or sz.
template <class Line>
Result engineOver(Line& line, bool upload, const QString& ours, const QString& theirs, const QByteArray& content)
{
    TSerZModem zm;
    zm.SetMode(upload ? tmUpload : tmDownload);
    if (upload)
        zm.SetFiles({ ours + "/data.bin" });
    else
        zm.SetTargetFolder(ours);
    double cpu0 = cpuNow();
    QElapsedTimer timer;
    timer.start();
    if (upload)
        line.start("rz", { "-q", "-y" }, theirs);
    else
        line.start("sz", { "-q", "data.bin" }, theirs);
    zm.SetComm(&line.port());
    zm.Execute();
    Result r;
    const QString target = (upload ? theirs : ours) + "/data.bin";
    while (QFileInfo(target).size() < content.size() && zm.IsActive())
        pumpEventsFor(1);
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    int exitCode = waitForTransferEnd(zm, 600000);
    int peerExit = line.wait(30000);
    r.totalSeconds = double(timer.nsecsElapsed()) / 1e9;
    r.cpuSeconds = cpuNow() - cpu0;
    QFile out(target);
    r.ok = exitCode == 0 && peerExit == 0 && out.open(QIODevice::ReadOnly) && out.readAll() == content;
    return r;
}

Result engine(bool upload, const QString& ours, const QString& theirs, const QByteArray& content)
{
    LrzszPeer peer;
    return engineOver(peer, upload, ours, theirs, content);
}

// A serial line of 115200 baud (11520 bytes/s at 10 bits a byte) with 2 ms latency each way, between the engine
// and an lrzsz program: each byte leaves when the line is free and arrives 2 ms after it has been sent. Each side
// queues at most a driver's buffer (4 KB), so a fast writer is held back as by a real port.
class SlowLine {
public:
    static constexpr double BytesPerSecond = 11520;

    explicit SlowLine()
    {
        m_relay = std::thread([this] { run(); });
        m_port.setDeviceNode(QString::fromStdString(m_engine.slavePath));
        m_port.open();
    }
    ~SlowLine()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_port.close();
        m_stop = true;
        m_relay.join();
    }
    SerialPort& port() { return m_port; }
    void start(const QString& program, const QStringList& args, const QString& dir)
    {
        std::vector<QByteArray> bytes;
        for (const QString& a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<const char*> argv;
        for (const QByteArray& b : bytes)
            argv.push_back(b.constData());
        m_pid = spawn(program.toLocal8Bit().constData(), argv, m_peer.slavePath, dir);
    }
    // The program's exit status, or -1 when it still runs after `timeoutMs`.
    int wait(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (timer.elapsed() > timeoutMs)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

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
        Direction dirs[2] = { { m_engine.master, m_peer.master, {}, Clock::now() },
            { m_peer.master, m_engine.master, {}, Clock::now() } };
        const auto byteTime = std::chrono::nanoseconds(int64_t(1e9 / BytesPerSecond));
        char buf[512];
        while (!m_stop) {
            auto now = Clock::now();
            for (Direction& d : dirs) {
                // Take what the writer has, as far as the driver's buffer reaches.
                size_t room = d.inFlight.size() < 4096 ? 4096 - d.inFlight.size() : 0;
                ssize_t n = room ? ::read(d.from, buf, std::min(room, sizeof buf)) : 0;
                for (ssize_t i = 0; i < n; ++i) {
                    d.lineFree = std::max(d.lineFree, now) + byteTime;
                    d.inFlight.emplace_back(d.lineFree + std::chrono::milliseconds(2), buf[i]);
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

    RawPty m_engine;
    RawPty m_peer;
    SerialPort m_port;
    std::atomic<bool> m_stop{ false };
    std::thread m_relay;
    pid_t m_pid = -1;
};

// Payload bytes per second over the slow line, as a share of its 11520 bytes per second.
double slowEngine(bool upload, const QString& ours, const QString& theirs, const QByteArray& content, bool& ok)
{
    SlowLine line;
    Result r = engineOver(line, upload, ours, theirs, content);
    ok = r.ok;
    return double(content.size()) / r.seconds / SlowLine::BytesPerSecond;
}

void print(const char* what, const Result& r, double mb)
{
    std::printf("%-16s data %7.2f s  %7.1f MB/s  session %6.2f s  %6.1f ms CPU/MB  %s\n", what, r.seconds,
        mb / r.seconds, r.totalSeconds, 1000 * r.cpuSeconds / mb, r.ok ? "ok" : "FAILED");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const QByteArray content = randomBytes(mib * 1024 * 1024, 64);
    const double mb = double(content.size()) / 1e6;
    QTemporaryDir src, dst;
    QFile f(src.path() + "/data.bin");
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return 1;
    f.close();

    std::printf("ZMODEM over pty at full speed, %lld MiB of random bytes\n", mib);
    Result base = lrzszPair(src.path(), dst.path(), content);
    print("sz -> rz", base, mb);
    QFile::remove(dst.path() + "/data.bin");
    Result up = engine(true, src.path(), dst.path(), content);
    print("engine -> rz", up, mb);
    QFile::remove(dst.path() + "/data.bin");
    Result down = engine(false, dst.path(), src.path(), content);
    print("sz -> engine", down, mb);

    std::printf("data time ratio (lrzsz / engine): upload %.2f, download %.2f\n", base.seconds / up.seconds,
        base.seconds / down.seconds);
    std::printf("CPU ratio (engine / lrzsz):  upload %.2f, download %.2f\n", up.cpuSeconds / base.cpuSeconds,
        down.cpuSeconds / base.cpuSeconds);

    // 256 KiB at 115200 baud takes about 23 s each way.
    const QByteArray slowContent = content.left(256 * 1024);
    QFile sf(src.path() + "/data.bin");
    if (!sf.open(QIODevice::WriteOnly | QIODevice::Truncate) || sf.write(slowContent) != slowContent.size())
        return 1;
    sf.close();
    QFile::remove(dst.path() + "/data.bin");
    bool upOk = false, downOk = false;
    double upShare = slowEngine(true, src.path(), dst.path(), slowContent, upOk);
    QFile::remove(dst.path() + "/data.bin");
    double downShare = slowEngine(false, dst.path(), src.path(), slowContent, downOk);
    std::printf("115200 baud, 2 ms latency, 256 KiB: engine -> rz %.1f %% of the line (%s), sz -> engine %.1f %% (%s)\n",
        100 * upShare, upOk ? "ok" : "FAILED", 100 * downShare, downOk ? "ok" : "FAILED");
    return base.ok && up.ok && down.ok && upOk && downOk ? 0 : 1;
}
