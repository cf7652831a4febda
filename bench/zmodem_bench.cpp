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
#include "BenchLine.h"
#include "transfer/SerZmodem.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <deque>

using namespace lrzsz;

namespace {

struct Result {
    double seconds = 0;      // until the receiver held the whole file
    double totalSeconds = 0; // until both sides had ended (includes the end-of-session exchange)
    double cpuSeconds = 0;
    bool ok = false;
};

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
    double cpu0 = benchline::cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    pid_t rz = benchline::spawnOnPty("rz", { "-q", "-y" }, b.slavePath, to);
    pid_t sz = benchline::spawnOnPty("sz", { "-q", "data.bin" }, a.slavePath, from);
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
    r.cpuSeconds = benchline::cpuSeconds() - cpu0;
    QFile out(to + "/data.bin");
    r.ok = WIFEXITED(s1) && WEXITSTATUS(s1) == 0 && WIFEXITED(s2) && WEXITSTATUS(s2) == 0
        && out.open(QIODevice::ReadOnly) && out.readAll() == content;
    return r;
}

// One engine transfer of data.bin over `line` (an LrzszPeer or a PacedLine) against rz or sz.
template <class Line>
Result engineOver(Line& line, bool upload, const QString& ours, const QString& theirs, const QByteArray& content)
{
    TSerZModem zm;
    zm.SetMode(upload ? tmUpload : tmDownload);
    if (upload)
        zm.SetFiles({ ours + "/data.bin" });
    else
        zm.SetTargetFolder(ours);
    double cpu0 = benchline::cpuSeconds();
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
    r.cpuSeconds = benchline::cpuSeconds() - cpu0;
    QFile out(target);
    r.ok = exitCode == 0 && peerExit == 0 && out.open(QIODevice::ReadOnly) && out.readAll() == content;
    return r;
}

Result engine(bool upload, const QString& ours, const QString& theirs, const QByteArray& content)
{
    LrzszPeer peer;
    return engineOver(peer, upload, ours, theirs, content);
}

// Payload bytes per second over the slow line, as a share of its 11520 bytes per second.
double slowEngine(bool upload, const QString& ours, const QString& theirs, const QByteArray& content, bool& ok)
{
    benchline::PacedLine line;
    Result r = engineOver(line, upload, ours, theirs, content);
    ok = r.ok;
    return double(content.size()) / r.seconds / benchline::PacedLine::BytesPerSecond;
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
