// Throughput of the transfer dialogs' polled YMODEM sender and receiver against lrzsz, measured in one run:
// over a pseudo-terminal pair at full speed next to sb -> rb on the same kind of line, over loopback TCP
// (socat runs the lrzsz program behind a listening port), and over a paced 115200-baud line with 2 ms latency
// each way as payload bytes per second over the line's 11520 bytes per second.
// Each run is timed until our side has ended (its last exchange included) and the copy is compared.
// Usage: polled_bench [MiB]   (default 8; the paced line always carries 128 KiB)
#include "../tests/transfer/PolledLine.h"
#include "BenchLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

struct Run {
    const char* name;
    double seconds = 0;
    double cpu = 0;
    bool ok = false;
};

bool sameFile(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) && fa.readAll() == fb.readAll();
}

// Feeds a polled machine from a serial port as the main window does, and ticks it every 100 ms.
class PortDriver {
public:
    template <typename Machine> PortDriver(SerialPort& port, Machine& machine)
    {
        QObject::connect(&port, &SerialPort::rxBlock, &m_timer, [&machine](const QByteArray& read) {
            for (char c : read) {
                if (machine.onByte(uint8_t(c)))
                    break;
            }
        });
        QObject::connect(&m_timer, &QTimer::timeout, [&machine] { machine.tick(); });
        m_timer.start(polled::TickMs);
    }

private:
    QTimer m_timer;
};

// One polled transfer over `send` with the machine already attached; returns whether it ended in time.
template <typename Machine>
Run timed(const char* name, Machine& machine, polledline::Ending& end, auto startIt)
{
    Run r { name };
    const double cpu0 = benchline::cpuSeconds();
    QElapsedTimer t;
    t.start();
    startIt();
    r.ok = polledline::waitEnd(end, 3600000) && end.outcome == polled::Outcome::Success;
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.cpu = benchline::cpuSeconds() - cpu0;
    (void)machine;
    return r;
}

void print(const Run& r, double mib)
{
    std::printf("%-30s %8.2f s %9.2f MB/s %10.3f CPU s/MiB  %s\n", r.name, r.seconds,
        mib * 1048576 / r.seconds / 1e6, r.cpu / mib, r.ok ? "identical" : "FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
    QTemporaryDir work;
    const QString src = work.path() + "/src";
    QDir().mkpath(src);
    const QString source = src + "/payload.bin";
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write(lrzsz::randomBytes(qsizetype(mib) << 20, 20241212));
    }
    int runs = 0;
    auto fresh = [&] {
        const QString dir = work.path() + "/out" + QString::number(++runs);
        QDir().mkpath(dir);
        return dir;
    };

    // sb -> rb over the relayed pty pair: lrzsz's own YMODEM on this line.
    Run reference { "sb -> rb (pty)" };
    {
        const QString out = fresh();
        lrzsz::LrzszPeer line;
        const double cpu0 = benchline::cpuSeconds();
        QElapsedTimer t;
        t.start();
        line.startOnEngineSide("rb", { "-q", "-t", "30" }, out);
        line.start("sb", { "-k", "-q", "-t", "30", source }, src);
        const int receiver = line.waitEngineSide(3600000);
        reference.seconds = double(t.nsecsElapsed()) / 1e9;
        reference.cpu = benchline::cpuSeconds() - cpu0;
        // sb may lose rb's last answer as rb exits; the receiver's verdict and the copy count.
        line.wait(30000);
        reference.ok = receiver == 0 && sameFile(source, out + "/payload.bin");
    }

    auto upload = [&](const char* name, polledline::Link link) {
        const QString out = fresh();
        polledline::Line line(link, "rb", { "-q" }, out);
        PolledSender sender;
        polledline::Ending end;
        sender.setEvents(polledline::senderEvents(line, end));
        line.attach(sender);
        Run r = timed(name, sender, end, [&] { sender.start(PolledSender::YModem, { source }); });
        line.waitPeer(30000);
        r.ok = r.ok && sameFile(source, out + "/payload.bin");
        return r;
    };
    auto download = [&](const char* name, polledline::Link link) {
        const QString out = fresh();
        polledline::Line line(link, "sb", { "-k", "-q", "payload.bin" }, src);
        PolledReceiver receiver;
        polledline::Ending end;
        receiver.setEvents(polledline::receiverEvents(line, end));
        line.attach(receiver);
        Run r = timed(name, receiver, end, [&] { receiver.start(PolledReceiver::YModem, out); });
        line.waitPeer(30000);
        r.ok = r.ok && sameFile(source, out + "/payload.bin");
        return r;
    };
    const Run fast[] = {
        reference,
        upload("polled sender -> rb (pty)", polledline::Link::Pty),
        download("sb -> polled receiver (pty)", polledline::Link::Pty),
        upload("polled sender -> rb (tcp)", polledline::Link::Tcp),
        download("sb -> polled receiver (tcp)", polledline::Link::Tcp),
    };
    std::printf("YMODEM-1K, %d MiB of random bytes\n", mib);
    bool ok = true;
    for (const Run& r : fast) {
        print(r, mib);
        ok = ok && r.ok;
    }
    std::printf(
        "throughput ratio (sb -> rb time / polled time, >= 1.0 is no slower): upload pty %.2f, download "
        "pty %.2f, upload tcp %.2f, download tcp %.2f\n",
        reference.seconds / fast[1].seconds, reference.seconds / fast[2].seconds,
        reference.seconds / fast[3].seconds, reference.seconds / fast[4].seconds);

    // The paced line: 128 KiB take about 11.4 s at 115200 baud.
    const qint64 lineSize = 128 * 1024;
    const QString lineSource = src + "/line.bin";
    {
        QFile f(lineSource);
        f.open(QIODevice::WriteOnly);
        f.write(lrzsz::randomBytes(lineSize, 7));
    }
    // Besides the whole session, the data phase: from the first data block to the last one, which leaves
    // out the fixed costs of the start, the file's end and the batch's end.
    struct DataPhase {
        QElapsedTimer clock;
        double first = -1, last = -1;
        int64_t blocks = 0;
        void block()
        {
            const double now = double(clock.nsecsElapsed()) / 1e9;
            if (first < 0)
                first = now;
            last = now;
            ++blocks;
        }
        double share() const
        {
            return blocks > 1
                ? double(blocks - 1) * 1024 / (last - first) / benchline::PacedLine::BytesPerSecond
                : 0;
        }
    };
    auto overLine = [&](const char* name, bool up, DataPhase& phase) {
        const QString out = fresh();
        benchline::PacedLine line;
        polledline::Ending end;
        PolledSender sender;
        PolledReceiver receiver;
        auto send = [&line](const char* d, int n) { line.port().write(d, n); };
        auto finished = [&end](polled::Outcome o) {
            end.done = true;
            end.outcome = o;
        };
        phase.clock.start();
        Run r;
        if (up) {
            PolledSender::Events ev;
            ev.send = send;
            ev.finished = finished;
            ev.blockSent = [&phase](int64_t, int64_t) { phase.block(); };
            sender.setEvents(ev);
            PortDriver driver(line.port(), sender);
            line.start("rb", { "-q" }, out);
            r = timed(name, sender, end, [&] { sender.start(PolledSender::YModem, { lineSource }); });
        } else {
            PolledReceiver::Events ev;
            ev.send = send;
            ev.finished = finished;
            ev.blockAccepted = [&phase](int64_t, int64_t) { phase.block(); };
            receiver.setEvents(ev);
            PortDriver driver(line.port(), receiver);
            line.start("sb", { "-k", "-q", "line.bin" }, src);
            r = timed(name, receiver, end, [&] { receiver.start(PolledReceiver::YModem, out); });
        }
        line.wait(30000);
        r.ok = r.ok && sameFile(lineSource, out + "/line.bin");
        return r;
    };
    DataPhase upPhase, downPhase;
    const Run paced[] = { overLine("polled sender -> rb", true, upPhase),
        overLine("sb -> polled receiver", false, downPhase) };
    const DataPhase* phases[] = { &upPhase, &downPhase };
    std::printf("115200 baud, 2 ms latency each way, 128 KiB: payload rate as a share of 11520 B/s\n");
    for (int i = 0; i < 2; ++i) {
        const Run& r = paced[i];
        std::printf("%-30s %8.2f s %6.1f %% of the line over the session, %6.1f %% over the data  %s\n",
            r.name, r.seconds, 100 * double(lineSize) / r.seconds / benchline::PacedLine::BytesPerSecond,
            100 * phases[i]->share(), r.ok ? "identical" : "FAILED");
        ok = ok && r.ok;
    }
    return ok ? 0 : 1;
}
