// The engine against lrzsz at full speed: for XMODEM-1K, YMODEM-1K and ZMODEM, lrzsz to lrzsz, lrzsz to the
// engine and the engine to lrzsz move the same random file over a pseudo-terminal pair with a relay, no
// pacing. Runs are interleaved; each engine run is compared with the lrzsz run next to it, and the median of
// those ratios is printed with their spread, for payload rate (> 1 = engine faster) and for CPU per MiB
// (all processes of the run, the relay included; < 1 = engine cheaper).
//
// rx and rb purge their input right after each ACK. At pty speed a sender's next block can land before
// that purge (the more often, the busier the machine), and the lost block then costs the sender's whole
// time-out, lrzsz's and the engine's alike. Those stalls, not the per-block work, decide many runs, so
// each row also says how much data was sent again (KiB, lrzsz / engine, over all runs), the ratio over
// the pairs in which neither side resent anything, and for X/YMODEM the ratio with each resend's
// time-out taken off both sides' times. Each run's figures go to stderr.
//
//   fullspeed_bench [MiB] [runs] [protocol] [send|receive]   (defaults: 8 MiB, 5 runs, all protocols,
//   both ways; protocol: xmodem, ymodem, zmodem; send: engine to lrzsz)
#include "../tests/transfer/LrzszPeer.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// lrzsz time-outs (tenths of a second) and the engine's, short so that a block an lrzsz program drops
// while it purges its input stalls a run only briefly. Both are the same, so a lost block costs either
// sender the same time.
const QString PeerTimeout = QStringLiteral("30");
constexpr int EngineTimeoutMs = 3000;
// Bytes a ZMODEM run may carry beyond the least of its row (a repeated start or end frame) and still
// count as one without resent data.
constexpr long long CleanSlack = 512;

double cpuSeconds()
{
    auto seconds = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec)
            + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    rusage self {}, children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self) + seconds(children);
}

bool sameFile(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) && fa.readAll() == fb.readAll();
}

enum class Protocol { XModem1K, YModem1K, ZModem };
enum class Pairing { Reference, Download, Upload };

struct Programs {
    const char* name;
    QString sender;
    QStringList senderArgs;
    QString receiver;
    QStringList receiverArgs; // the file name follows for XMODEM
};

Programs ProgramsFor(Protocol p)
{
    const QStringList quiet { "-q", "-t", PeerTimeout };
    switch (p) {
    case Protocol::XModem1K:
        return { "XMODEM-1K", "sx", QStringList { "-k" } + quiet, "rx", QStringList { "-c" } + quiet };
    case Protocol::YModem1K:
        return { "YMODEM-1K", "sb", QStringList { "-k" } + quiet, "rb", quiet };
    case Protocol::ZModem:
        break;
    }
    return { "ZMODEM", "sz", quiet, "rz", quiet };
}

struct Run {
    double seconds = 0;
    long long dataBytes = 0; // carried from the sender to the receiver, resent blocks included
    double cpu = 0;
    bool ok = false;
};

// One transfer of `source` into `out`, timed until the receiving side has ended.
Run RunOnce(Protocol protocol, Pairing pairing, const QString& source, const QString& out)
{
    const Programs pr = ProgramsFor(protocol);
    const QString target = out + "/" + QFileInfo(source).fileName();
    const QStringList receiverArgs = pr.receiverArgs
        + (protocol == Protocol::XModem1K ? QStringList { QFileInfo(source).fileName() } : QStringList());
    const QStringList senderArgs = pr.senderArgs + QStringList { source };
    const QString sourceDir = QFileInfo(source).path();
    lrzsz::LrzszPeer line;
    Run r;
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const qint64 size = QFileInfo(source).size();
    // The payload time ends when the whole file is on disk: programs may linger in their closing
    // exchange for seconds (waiting out a time-out), which says nothing about their rate. The CPU time
    // counts until every side has ended.
    auto waitForData = [&](const std::function<bool()>& running) {
        while (QFileInfo(target).size() < size && running())
            lrzsz::pumpEventsFor(1);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // In a reference run the sender is on the peer's side too.
        r.dataBytes = pairing == Pairing::Upload ? line.bytesToPeer() : line.bytesToEngine();
    };
    if (pairing == Pairing::Reference) {
        line.startOnEngineSide(pr.receiver, receiverArgs, out);
        line.start(pr.sender, senderArgs, sourceDir);
        waitForData([&] { return line.running(); });
        int receiver = line.waitEngineSide(3600000);
        int sender = line.wait(60000);
        r.cpu = cpuSeconds() - cpu0;
        // sx often ends with 128 ("Transfer incomplete") after a complete transfer: rx purges its input
        // after answering the first EOT and can lose the second, so sx waits out its end-game. The
        // receiver's status and the file say whether the data arrived.
        r.ok = receiver == 0 && (sender == 0 || protocol == Protocol::XModem1K) && sameFile(source, target);
        return r;
    }
    const bool upload = pairing == Pairing::Upload;
    std::unique_ptr<TSerProtocol> engine;
    if (protocol == Protocol::XModem1K) {
        auto x = std::make_unique<TSerXModem>();
        x->SetProtocol(XModem1K);
        x->SetFileName(upload ? source : target);
        engine = std::move(x);
    } else if (protocol == Protocol::YModem1K) {
        auto y = std::make_unique<TSerYModem>();
        if (upload)
            y->SetFiles({ source });
        else
            y->SetTargetFolder(out);
        engine = std::move(y);
    } else {
        auto z = std::make_unique<TSerZModem>();
        if (upload)
            z->SetFiles({ source });
        else
            z->SetTargetFolder(out);
        engine = std::move(z);
    }
    engine->SetMode(upload ? tmUpload : tmDownload);
    engine->SetTimeout(EngineTimeoutMs);
    engine->SetComm(&line.port());
    if (upload)
        line.start(pr.receiver, receiverArgs, out);
    else
        line.start(pr.sender, senderArgs, sourceDir);
    engine->Execute();
    waitForData([&] { return engine->IsActive(); });
    int code = lrzsz::waitForTransferEnd(*engine, 3600000);
    int peer = line.wait(60000);
    r.cpu = cpuSeconds() - cpu0;
    r.ok = code == ecSuccess && peer == 0 && sameFile(source, target);
    if (!r.ok)
        std::fprintf(
            stderr, "%s %s: engine %d, peer %d\n", pr.name, upload ? "upload" : "download", code, peer);
    return r;
}

struct Spread {
    double median, low, high;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return { median, v.front(), v.back() };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]).toUpper() : QString();
    const QString way = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    const qint64 size = mib << 20;
    QTemporaryDir work;
    const QString source = work.path() + "/src/payload.bin";
    QDir().mkpath(work.path() + "/src");
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(lrzsz::randomBytes(size, 20240603)) != size)
            return 1;
    }
    int folders = 0;
    auto fresh = [&] {
        QString dir = work.path() + "/out" + QString::number(++folders);
        QDir().mkpath(dir);
        return dir;
    };
    std::printf("%lld MiB of random bytes over a pseudo-terminal pair with a relay, no pacing; %d runs each, "
                "median (lowest-highest) of engine/lrzsz ratios\n",
        mib, runs);
    std::printf("%-10s %-26s %8s %8s %24s %24s %14s %28s %24s\n", "protocol", "direction", "lrzsz s",
        "engine s", "rate ratio (>=1 ok)", "CPU/MiB ratio (<=1 ok)", "resent KiB", "rate ratio, no resends",
        "rate ratio less time-outs");
    bool allOk = true;
    for (Protocol protocol : { Protocol::XModem1K, Protocol::YModem1K, Protocol::ZModem }) {
        const Programs pr = ProgramsFor(protocol);
        if (!only.isEmpty() && !QString(pr.name).startsWith(only))
            continue;
        for (Pairing pairing : { Pairing::Download, Pairing::Upload }) {
            if ((way == "send" && pairing != Pairing::Upload)
                || (way == "receive" && pairing != Pairing::Download))
                continue;
            std::vector<Run> refRuns, engineRuns;
            for (int i = 0; i < runs; ++i) {
                Run ref = RunOnce(protocol, Pairing::Reference, source, fresh());
                Run eng = RunOnce(protocol, pairing, source, fresh());
                allOk = allOk && ref.ok && eng.ok;
                std::fprintf(stderr, "  run %d: lrzsz %.2f s %lld B%s, engine %.2f s %lld B%s\n", i + 1,
                    ref.seconds, ref.dataBytes, ref.ok ? "" : " FAILED", eng.seconds, eng.dataBytes,
                    eng.ok ? "" : " FAILED");
                if (!ref.ok || !eng.ok)
                    continue;
                refRuns.push_back(ref);
                engineRuns.push_back(eng);
            }
            const QString direction = pairing == Pairing::Download
                ? pr.sender + " -> engine (vs " + pr.sender + " -> " + pr.receiver + ")"
                : "engine -> " + pr.receiver + " (vs " + pr.sender + " -> " + pr.receiver + ")";
            if (refRuns.empty()) {
                std::printf("%-10s %-26s FAILED\n", pr.name, qPrintable(direction));
                continue;
            }
            // Data sent again: for XMODEM and YMODEM the whole blocks beyond what the file takes (a
            // block on the wire is 1029 bytes; a YMODEM batch adds its header block of 133, and the
            // closing block comes after the count is taken), for ZMODEM what a run carried beyond the
            // least of its side in this row (the two escape differently). A run without any had no
            // block lost.
            const long long blocks = (size + 1023) / 1024;
            const long long framed = blocks * 1029 + (protocol == Protocol::YModem1K ? 133 : 0);
            auto least = [](const std::vector<Run>& v) {
                return std::min_element(v.begin(), v.end(), [](const Run& a, const Run& b) {
                    return a.dataBytes < b.dataBytes;
                })->dataBytes;
            };
            auto resentBy = [&](const std::vector<Run>& side) {
                const long long floor = protocol == Protocol::ZModem ? least(side) : framed;
                return [&side, floor, protocol](size_t i) {
                    const long long extra = std::max(0LL, side[i].dataBytes - floor);
                    return protocol == Protocol::ZModem ? (extra < CleanSlack ? 0 : extra)
                                                        : extra / 1029 * 1029;
                };
            };
            auto refResentIn = resentBy(refRuns);
            auto engineResentIn = resentBy(engineRuns);
            std::vector<double> rate, cpu, cleanRate, netRate, refSeconds, engineSeconds;
            long long refResent = 0, engineResent = 0;
            for (size_t i = 0; i < refRuns.size(); ++i) {
                const Run& ref = refRuns[i];
                const Run& eng = engineRuns[i];
                rate.push_back(ref.seconds / eng.seconds);
                cpu.push_back(eng.cpu / ref.cpu);
                refSeconds.push_back(ref.seconds);
                engineSeconds.push_back(eng.seconds);
                refResent += refResentIn(i);
                engineResent += engineResentIn(i);
                if (refResentIn(i) == 0 && engineResentIn(i) == 0)
                    cleanRate.push_back(ref.seconds / eng.seconds);
                if (protocol != Protocol::ZModem) {
                    // Each X/YMODEM block sent again cost its sender one time-out of silence first.
                    auto net = [](const Run& run, long long resent) {
                        return run.seconds - double(resent / 1029) * EngineTimeoutMs / 1000.0;
                    };
                    netRate.push_back(net(ref, refResentIn(i)) / net(eng, engineResentIn(i)));
                }
            }
            Spread r = SpreadOf(rate), c = SpreadOf(cpu);
            char rateText[64], cpuText[64], resentText[48], cleanText[64];
            std::snprintf(rateText, sizeof rateText, "%.2f (%.2f-%.2f)", r.median, r.low, r.high);
            std::snprintf(cpuText, sizeof cpuText, "%.2f (%.2f-%.2f)", c.median, c.low, c.high);
            std::snprintf(
                resentText, sizeof resentText, "%lld / %lld", refResent / 1024, engineResent / 1024);
            if (cleanRate.empty()) {
                std::snprintf(cleanText, sizeof cleanText, "none");
            } else {
                Spread k = SpreadOf(cleanRate);
                std::snprintf(cleanText, sizeof cleanText, "%.2f (%.2f-%.2f) n=%zu", k.median, k.low, k.high,
                    cleanRate.size());
            }
            char netText[64] = "-";
            if (!netRate.empty()) {
                Spread n = SpreadOf(netRate);
                std::snprintf(netText, sizeof netText, "%.2f (%.2f-%.2f)", n.median, n.low, n.high);
            }
            std::printf("%-10s %-26s %8.2f %8.2f %24s %24s %14s %28s %24s\n", pr.name, qPrintable(direction),
                SpreadOf(refSeconds).median, SpreadOf(engineSeconds).median, rateText, cpuText, resentText,
                cleanText, netText);
            std::fflush(stdout);
        }
    }
    return allOk ? 0 : 1;
}
