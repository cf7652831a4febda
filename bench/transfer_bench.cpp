// Throughput of the YMODEM engine against lrzsz on the same pseudo-terminal line, measured in one run:
// sb -> engine against sb -> rb (download), engine -> rb against sb -> rb (upload).
// Prints bytes per second, CPU seconds per MiB (this process and its children together) and ratios.
// Then YMODEM-1K and XMODEM-1K engine transfers both ways over a simulated 115200-baud line with 2 ms
// latency each way, as payload bytes per second over the line's 11520 bytes per second.
// Usage: transfer_bench [MiB]   (default 64)
#include "BenchLine.h"
#include "transfer/SerXModem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

namespace {

using benchline::cpuSeconds;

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
template <typename Line, typename Component, typename Arrived>
bool engineRun(Line& line, Component& component, bool upload, const char* program,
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
        benchline::PacedLine line;
        return measureOnce(name, [&](auto arrived) { return body(line, freshFolder("line"), arrived); });
    };
    const Run lineRuns[] = {
        overLine("YMODEM-1K engine -> rb", [&](benchline::PacedLine& line, const QString& out, auto arrived) {
            TSerYModem y;
            y.SetFiles({lineSource});
            return engineRun(line, y, true, "rb", rbArgs, out, lineSource, out + "/line.bin", arrived);
        }),
        overLine("YMODEM-1K sb -> engine", [&](benchline::PacedLine& line, const QString& out, auto arrived) {
            TSerYModem y;
            y.SetTargetFolder(out);
            return engineRun(line, y, false, "sb", {"-k", "-q", "-t", "30", lineSource}, work.path(), lineSource,
                             out + "/line.bin", arrived);
        }),
        overLine("XMODEM-1K engine -> rx -c", [&](benchline::PacedLine& line, const QString& out, auto arrived) {
            TSerXModem x;
            x.SetProtocol(XModem1K);
            x.SetFileName(lineSource);
            return engineRun(line, x, true, "rx", {"-c", "-q", "-t", "30", "line.bin"}, out, lineSource,
                             out + "/line.bin", arrived);
        }),
        overLine("XMODEM-1K sx -k -> engine", [&](benchline::PacedLine& line, const QString& out, auto arrived) {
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
                    100 * lineSize / r.seconds / benchline::PacedLine::BytesPerSecond, r.ok ? "identical" : "FAILED");
        lineOk = lineOk && r.ok;
    }
    return reference.ok && download.ok && upload.ok && lineOk ? 0 : 1;
}
