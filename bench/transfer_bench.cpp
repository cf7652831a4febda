// Throughput of the YMODEM engine against lrzsz on the same pseudo-terminal line, measured in one run:
// sb -> engine against sb -> rb (download), engine -> rb against sb -> rb (upload).
// Prints bytes per second, CPU seconds per MiB (this process and its children together) and ratios.
// Then YMODEM-1K and XMODEM-1K engine transfers both ways over a simulated 115200-baud line with 2 ms
// latency each way, as payload bytes per second over the line's 11520 bytes per second.
// Usage: transfer_bench [MiB]   (default 64)
#include "../tests/transfer/LrzszPeer.h"
#include "transfer/SerXModem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Paces the relay of an LrzszPeer like a 115200-baud line (11520 bytes/s at 10 bits a byte) with 2 ms
// latency each way: a chunk goes on once the line has carried it and the latency has passed. The relay
// waits meanwhile, which holds for stop-and-wait protocols, where the far side is silent while a block is
// on the line. A chunk read the same way right after such a wait was queued behind the previous one, so it
// follows it on the line without a gap.
class LinePacer {
public:
    static constexpr double BytesPerSecond = 11520;

    void pace(lrzsz::Direction dir, const std::vector<char>& chunk)
    {
        const auto byteTime = std::chrono::nanoseconds(int64_t(1e9 / BytesPerSecond));
        const auto now = Clock::now();
        Clock::time_point& lineFree = m_lineFree[dir == lrzsz::Direction::ToPeer ? 0 : 1];
        const bool queued = dir == m_lastDir && now - m_wokeAt < std::chrono::milliseconds(1);
        lineFree = (queued ? lineFree : std::max(lineFree, now)) + int64_t(chunk.size()) * byteTime;
        std::this_thread::sleep_until(lineFree + std::chrono::milliseconds(2));
        m_lastDir = dir;
        m_wokeAt = Clock::now();
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point m_lineFree[2] = {Clock::now(), Clock::now()};
    lrzsz::Direction m_lastDir = lrzsz::Direction::ToPeer;
    Clock::time_point m_wokeAt{};
};

double cpuSeconds()
{
    auto seconds = [](const rusage& r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self) + seconds(children);
}

struct Run {
    const char* name;
    double seconds = 0;
    double cpu = 0;
    bool ok = false;
};

// Times `body` up to the moment it marks with `arrived` (the receiving side has ended; a sender
// still waiting for a lost final acknowledgement is not counted). `body` returns whether the copy
// arrived intact.
template <typename Body>
Run measureOnce(const char* name, Body body)
{
    Run r{name};
    double cpu0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    auto arrived = [&] {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.cpu = cpuSeconds() - cpu0;
    };
    r.ok = body(arrived);
    return r;
}

template <typename Body>
Run measure(const char* name, Body body)
{
    Run best{name};
    for (int i = 0; i < 3; ++i) {
        Run r = measureOnce(name, body);
        if (!r.ok)
            return r;
        if (i == 0 || r.seconds < best.seconds)
            best = r;
    }
    return best;
}

bool sameFile(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) && fa.readAll() == fb.readAll();
}

// The engine's time-out, short so that a block lost to an lrzsz program's input purge stalls briefly.
constexpr int EngineTimeoutMs = 3000;

// One engine transfer against an lrzsz program on `line`: `component` is set up but for its mode, time-out
// and port. `arrived` is called when the receiving side has ended; returns whether both sides succeeded
// and `received` equals `source`.
template <typename Component, typename Arrived>
bool engineRun(lrzsz::LrzszPeer& line, Component& component, bool upload, const char* program,
               const QStringList& args, const QString& programDir, const QString& source, const QString& received,
               Arrived arrived)
{
    component.SetMode(upload ? tmUpload : tmDownload);
    component.SetTimeout(EngineTimeoutMs);
    component.SetComm(&line.port());
    line.start(program, args, programDir);
    component.Execute();
    int engine = 0, peer = 0;
    if (upload) {
        peer = line.wait(3600000);
        arrived();
        engine = lrzsz::waitForTransferEnd(component, 120000);
    } else {
        engine = lrzsz::waitForTransferEnd(component, 3600000);
        arrived();
        peer = line.wait(120000);
    }
    if (engine != ecSuccess || peer != 0)
        std::fprintf(stderr, "%s: engine %d, %s %d\n", upload ? "upload" : "download", engine, program, peer);
    return engine == ecSuccess && peer == 0 && sameFile(source, received);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, atoi(argv[1])) : 64;
    const qint64 size = mib << 20;
    QTemporaryDir work;
    const QString source = work.path() + "/payload.bin";
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write(lrzsz::randomBytes(size, 20240601));
    }
    int runs = 0;
    auto freshFolder = [&](const char* name) {
        QString dir = work.path() + "/" + name + QString::number(++runs);
        QDir().mkpath(dir);
        return dir;
    };
    // lrzsz programs may discard a block that arrives right after their own request (they purge their
    // input after sending it) and may lose their last acknowledgement as they exit. Time-outs of 3 s
    // on both sides keep such a stall short, and each run is the best of three.
    const QStringList sbArgs = {"-k", "-q", "-t", "30", source};
    const QStringList rbArgs = {"-q", "-t", "30"};

    Run reference = measure("sb -> rb", [&](auto arrived) {
        QString out = freshFolder("ref");
        lrzsz::LrzszPeer line{lrzsz::traceFromEnvironment()};
        line.startOnEngineSide("rb", rbArgs, out);
        line.start("sb", sbArgs, work.path());
        int receiver = line.waitEngineSide(3600000);
        arrived();
        int sender = line.wait(120000);
        return sender == 0 && receiver == 0 && sameFile(source, out + "/payload.bin");
    });

    Run download = measure("sb -> engine", [&](auto arrived) {
        QString out = freshFolder("down");
        lrzsz::LrzszPeer line{lrzsz::traceFromEnvironment()};
        TSerYModem y;
        y.SetTargetFolder(out);
        return engineRun(line, y, false, "sb", sbArgs, work.path(), source, out + "/payload.bin", arrived);
    });

    Run upload = measure("engine -> rb", [&](auto arrived) {
        QString out = freshFolder("up");
        lrzsz::LrzszPeer line{lrzsz::traceFromEnvironment()};
        TSerYModem y;
        y.SetFiles({source});
        return engineRun(line, y, true, "rb", rbArgs, out, source, out + "/payload.bin", arrived);
    });

    std::printf("YMODEM-1K, %lld MiB of random bytes over a pseudo-terminal pair with a relay\n", mib);
    std::printf("%-14s %10s %12s %14s %s\n", "run", "seconds", "MB/s", "CPU s per MiB", "copy");
    for (const Run& r : {reference, download, upload})
        std::printf("%-14s %10.2f %12.2f %14.4f %s\n", r.name, r.seconds, size / r.seconds / 1e6, r.cpu / mib,
                    r.ok ? "identical" : "FAILED");
    std::printf("throughput ratio (engine / lrzsz, >= 1.0 is no slower): download %.2f, upload %.2f\n",
                reference.seconds / download.seconds, reference.seconds / upload.seconds);
    std::printf("CPU ratio (engine / lrzsz, <= 1.0 is no more): download %.2f, upload %.2f\n",
                download.cpu / reference.cpu, upload.cpu / reference.cpu);

    // 256 KiB at 115200 baud takes about 23 s each way. Each run is timed until the receiving side has
    // ended, so the opening and closing exchanges count against the payload rate.
    const qint64 lineSize = 256 * 1024;
    const QString lineSource = work.path() + "/line.bin";
    {
        QFile f(lineSource);
        f.open(QIODevice::WriteOnly);
        f.write(lrzsz::randomBytes(lineSize, 20240602));
    }
    auto overLine = [&](const char* name, auto body) {
        LinePacer pacer;
        lrzsz::LrzszPeer line{[&pacer](lrzsz::Direction dir, std::vector<char>& chunk) { pacer.pace(dir, chunk); }};
        return measureOnce(name, [&](auto arrived) { return body(line, freshFolder("line"), arrived); });
    };
    const Run lineRuns[] = {
        overLine("YMODEM-1K engine -> rb", [&](lrzsz::LrzszPeer& line, const QString& out, auto arrived) {
            TSerYModem y;
            y.SetFiles({lineSource});
            return engineRun(line, y, true, "rb", rbArgs, out, lineSource, out + "/line.bin", arrived);
        }),
        overLine("YMODEM-1K sb -> engine", [&](lrzsz::LrzszPeer& line, const QString& out, auto arrived) {
            TSerYModem y;
            y.SetTargetFolder(out);
            return engineRun(line, y, false, "sb", {"-k", "-q", "-t", "30", lineSource}, work.path(), lineSource,
                             out + "/line.bin", arrived);
        }),
        overLine("XMODEM-1K engine -> rx -c", [&](lrzsz::LrzszPeer& line, const QString& out, auto arrived) {
            TSerXModem x;
            x.SetProtocol(XModem1K);
            x.SetFileName(lineSource);
            return engineRun(line, x, true, "rx", {"-c", "-q", "-t", "30", "line.bin"}, out, lineSource,
                             out + "/line.bin", arrived);
        }),
        overLine("XMODEM-1K sx -k -> engine", [&](lrzsz::LrzszPeer& line, const QString& out, auto arrived) {
            TSerXModem x;
            x.SetProtocol(XModem1K);
            x.SetFileName(out + "/line.bin");
            return engineRun(line, x, false, "sx", {"-k", "-q", "-t", "30", lineSource}, work.path(), lineSource,
                             out + "/line.bin", arrived);
        }),
    };
    std::printf("115200 baud, 2 ms latency each way, 256 KiB of random bytes: payload rate as a share of 11520 B/s\n");
    bool lineOk = true;
    for (const Run& r : lineRuns) {
        std::printf("%-26s %8.2f s %8.1f %% of the line  %s\n", r.name, r.seconds,
                    100 * lineSize / r.seconds / LinePacer::BytesPerSecond, r.ok ? "identical" : "FAILED");
        lineOk = lineOk && r.ok;
    }
    return reference.ok && download.ok && upload.ok && lineOk ? 0 : 1;
}
