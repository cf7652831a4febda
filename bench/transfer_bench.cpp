// Throughput of the YMODEM engine against lrzsz on the same pseudo-terminal line, measured in one run:
// sb -> engine against sb -> rb (download), engine -> rb against sb -> rb (upload).
// Prints bytes per second, CPU seconds per MiB (this process and its children together) and ratios.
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
    const int engineTimeoutMs = 3000;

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
        y.SetMode(tmDownload);
        y.SetTimeout(engineTimeoutMs);
        y.SetTargetFolder(out);
        y.SetComm(&line.port());
        line.start("sb", sbArgs, work.path());
        y.Execute();
        int engine = lrzsz::waitForTransferEnd(y, 3600000);
        arrived();
        int sender = line.wait(120000);
        if (engine != ecSuccess || sender != 0)
            std::fprintf(stderr, "download: engine %d, sb %d\n", engine, sender);
        return engine == ecSuccess && sender == 0 && sameFile(source, out + "/payload.bin");
    });

    Run upload = measure("engine -> rb", [&](auto arrived) {
        QString out = freshFolder("up");
        lrzsz::LrzszPeer line{lrzsz::traceFromEnvironment()};
        TSerYModem y;
        y.SetMode(tmUpload);
        y.SetTimeout(engineTimeoutMs);
        y.SetFiles({source});
        y.SetComm(&line.port());
        line.start("rb", rbArgs, out);
        y.Execute();
        int receiver = line.wait(3600000);
        arrived();
        int engine = lrzsz::waitForTransferEnd(y, 120000);
        if (engine != ecSuccess || receiver != 0)
            std::fprintf(stderr, "upload: engine %d, rb %d\n", engine, receiver);
        return engine == ecSuccess && receiver == 0 && sameFile(source, out + "/payload.bin");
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
    return reference.ok && download.ok && upload.ok ? 0 : 1;
}
