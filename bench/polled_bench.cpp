// Throughput of the transfer dialogs' polled YMODEM sender and receiver against lrzsz, measured in one run:
// over a pseudo-terminal pair at full speed next to sb -> rb on the same kind of line, over loopback TCP
// (socat runs the lrzsz program behind a listening port), and over a paced 115200-baud line with 2 ms latency
// each way as payload bytes per second over the line's 11520 bytes per second.
// Each run is timed until our side has ended (its last exchange included) and the copy is compared.
// Then the start of each file's data against rb, which asks for block 1 with 'C' after the header's ACK
// and then purges its input: 50 files of 1 KiB and one file of 1 MiB from sb, from the engine's sender
// and from the polled sender (pty and TCP) to rb, as times and ratios to the engine's sender; beside
// them the polled sender storing the same files on the logger simulator (one "DLY" per file, as the
// device tab sends them), whose time must not grow.
// Usage: polled_bench [MiB]   (default 8; the paced line always carries 128 KiB)
//        polled_bench --rb-start   (only the runs against rb's purge and the logger)
#include "../tests/transfer/PolledLine.h"
#include "BenchLine.h"
#include "platform/TcpClient.h"
#include "transfer/SerXModem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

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

bool sameFiles(const QStringList& sent, const QString& folder)
{
    for (const QString& f : sent) {
        if (!sameFile(f, folder + "/" + QFileInfo(f).fileName()))
            return false;
    }
    return true;
}

// The logger simulator with its pty and its TCP server, and the polled sender storing files on it one
// "DLY" at a time: the sender starts at the logger's first 'C' after its ready line.
class Logger {
public:
    explicit Logger(const QString& work)
        : m_root(work + "/logger")
    {
        QDir().mkpath(m_root);
        m_sim.start(QCoreApplication::applicationDirPath() + "/../tools/fxsim/fxsim",
            { "--root", m_root, "--pty", work + "/logger-tty", "--tcp", "127.0.0.1:0" });
        QByteArray ready;
        QElapsedTimer t;
        t.start();
        while (!ready.contains("ready\n") && t.elapsed() < 10000) {
            m_sim.waitForReadyRead(100);
            ready += m_sim.readAllStandardOutput();
        }
        for (const QByteArray& line : ready.split('\n')) {
            if (line.startsWith("tcp "))
                m_tcpPort = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
        }
        m_link = work + "/logger-tty";
    }
    ~Logger()
    {
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }
    QString root() const { return m_root; }

    // Stores `files` in the logger's root over the pty or TCP; whether every one ended as a success.
    bool store(polledline::Link link, const QStringList& files)
    {
        SerialPort port;
        TcpClient client;
        PolledSender sender;
        polledline::Ending end;
        QByteArray pending;
        bool started = false;
        auto write = [&](const char* d, int n) {
            if (link == polledline::Link::Pty)
                port.write(d, n);
            else
                client.write(d, n);
        };
        auto read = [&](const QByteArray& bytes) {
            if (!started) {
                pending += bytes;
                const qsizetype at = pending.indexOf("ready\r\n");
                if (at < 0)
                    return;
                started = true;
                const QByteArray rest = pending.mid(at + 7);
                pending.clear();
                if (rest.isEmpty())
                    return;
                for (char c : rest) {
                    if (sender.onByte(uint8_t(c)))
                        break;
                }
                return;
            }
            for (char c : bytes) {
                if (sender.onByte(uint8_t(c)))
                    break;
            }
        };
        if (link == polledline::Link::Pty) {
            port.setDeviceNode(m_link);
            if (!port.open())
                return false;
            QObject::connect(&port, &SerialPort::rxBlock, &port, read);
        } else {
            QObject::connect(&client, &TcpClient::dataReceived, &client, read);
            client.open("127.0.0.1", m_tcpPort);
            QElapsedTimer t;
            t.start();
            while (!client.isConnected() && t.elapsed() < 10000)
                lrzsz::pumpEventsFor(10);
        }
        PolledSender::Events ev;
        ev.send = write;
        ev.finished = [&end](polled::Outcome o) {
            end.done = true;
            end.outcome = o;
        };
        sender.setEvents(ev);
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&sender] { sender.tick(); });
        ticks.start(polled::TickMs);
        bool ok = true;
        for (const QString& f : files) {
            end = {};
            started = false;
            // The sender is ready before the command goes: the logger's first 'C' finds it.
            sender.start(PolledSender::YModem, { f });
            const QByteArray command = "DLY \"/" + QFileInfo(f).fileName().toUtf8() + "\"\r";
            write(command.constData(), int(command.size()));
            ok = polledline::waitEnd(end, 600000) && end.outcome == polled::Outcome::Success && ok;
        }
        // The logger's command line is back once its receiver has ended.
        lrzsz::pumpEventsFor(200);
        return ok;
    }

private:
    QProcess m_sim;
    QString m_root;
    QString m_link;
    quint16 m_tcpPort = 0;
};

// The runs against rb's purge after its 'C' for block 1, for one set of files.
bool rbStartRuns(
    const char* setName, const QStringList& files, Logger& logger, const std::function<QString()>& fresh)
{
    const QString src = QFileInfo(files.first()).absolutePath();
    std::vector<Run> runs;
    {
        Run r { "sb -> rb (pty)" };
        const QString out = fresh();
        lrzsz::LrzszPeer line;
        QElapsedTimer t;
        t.start();
        line.startOnEngineSide("rb", { "-q" }, out);
        QStringList args { "-k", "-q" };
        args += files;
        line.start("sb", args, src);
        const int receiver = line.waitEngineSide(3600000);
        r.seconds = double(t.nsecsElapsed()) / 1e9;
        line.wait(30000);
        r.ok = receiver == 0 && sameFiles(files, out);
        runs.push_back(r);
    }
    {
        Run r { "engine -> rb (pty)" };
        const QString out = fresh();
        lrzsz::LrzszPeer line;
        line.start("rb", { "-q" }, out);
        TSerYModem engine;
        engine.SetMode(tmUpload);
        engine.SetFiles(files);
        engine.SetComm(&line.port());
        QElapsedTimer t;
        t.start();
        engine.Execute();
        const int code = lrzsz::waitForTransferEnd(engine, 3600000);
        r.seconds = double(t.nsecsElapsed()) / 1e9;
        engine.SetComm(nullptr);
        line.waitBatchReceiver(30000);
        r.ok = code == 0 && sameFiles(files, out);
        runs.push_back(r);
    }
    for (const auto& [name, link] : { std::pair { "polled -> rb (pty)", polledline::Link::Pty },
             std::pair { "polled -> rb (tcp)", polledline::Link::Tcp } }) {
        Run r { name };
        const QString out = fresh();
        polledline::Line line(link, "rb", { "-q" }, out);
        PolledSender sender;
        polledline::Ending end;
        sender.setEvents(polledline::senderEvents(line, end));
        line.attach(sender);
        QElapsedTimer t;
        t.start();
        sender.start(PolledSender::YModem, files);
        r.ok = polledline::waitEnd(end, 3600000) && end.outcome == polled::Outcome::Success;
        r.seconds = double(t.nsecsElapsed()) / 1e9;
        line.waitBatchReceiver(30000);
        r.ok = r.ok && sameFiles(files, out);
        runs.push_back(r);
    }
    for (const auto& [name, link] : { std::pair { "polled -> logger (pty)", polledline::Link::Pty },
             std::pair { "polled -> logger (tcp)", polledline::Link::Tcp } }) {
        Run r { name };
        QElapsedTimer t;
        t.start();
        r.ok = logger.store(link, files);
        r.seconds = double(t.nsecsElapsed()) / 1e9;
        r.ok = r.ok && sameFiles(files, logger.root());
        for (const QString& f : files)
            QFile::remove(logger.root() + "/" + QFileInfo(f).fileName());
        runs.push_back(r);
    }
    const double engine = runs[1].seconds;
    std::printf("%s to rb, and stored on the logger one DLY per file:\n", setName);
    bool ok = true;
    for (const Run& r : runs) {
        std::printf("  %-26s %8.2f s   %6.2f x the engine's time  %s\n", r.name, r.seconds,
            r.seconds / engine, r.ok ? "identical" : "FAILED");
        ok = ok && r.ok;
    }
    std::fflush(stdout);
    return ok;
}

// 50 files of 1 KiB and one of 1 MiB.
bool rbStart(const QString& work, const std::function<QString()>& fresh)
{
    const QString many = work + "/many";
    const QString one = work + "/one";
    QDir().mkpath(many);
    QDir().mkpath(one);
    QStringList small;
    for (int i = 0; i < 50; ++i) {
        small << many + QString::asprintf("/f%02d.bin", i);
        QFile f(small.last());
        f.open(QIODevice::WriteOnly);
        f.write(lrzsz::randomBytes(1024, uint32_t(100 + i)));
    }
    const QString big = one + "/big.bin";
    {
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        f.write(lrzsz::randomBytes(1 << 20, 99));
    }
    Logger logger(work);
    const bool a = rbStartRuns("50 files of 1 KiB", small, logger, fresh);
    const bool b = rbStartRuns("1 file of 1 MiB", { big }, logger, fresh);
    return a && b;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool rbStartOnly = argc > 1 && QByteArray(argv[1]) == "--rb-start";
    const int mib = argc > 1 && !rbStartOnly ? std::max(1, atoi(argv[1])) : 8;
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
    if (rbStartOnly)
        return rbStart(work.path(), fresh) ? 0 : 1;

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
    ok = rbStart(work.path(), fresh) && ok;
    return ok ? 0 : 1;
}
