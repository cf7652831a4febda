// The receive path at full speed: 16 MB of logger-like text through a pseudo-terminal into the
// main window, with the terminal showing it and the session log writing it.
//
// A writer thread plays the logger on the master side as fast as the pty takes bytes; the window
// reads the slave side as its serial port. Prints the sustained rate next to the rate at which a
// plain reader drains the same kind of pty here (the link's limit on this machine), the CPU time
// per MB, and the memory before and after (the terminal trims itself, so memory should stay flat).
//
// Then how long the window goes without answering while text arrives: one 1 MB line without a line
// end (a reply that never ends) and 50 MB of 80-byte lines, as fast as the pty takes them, and each
// again at the fastest line rate (the reply line whole, 4 MB of the lines), and logger text at that
// rate in 2 ms and in 20 ms reads. Each case prints its CPU time per MB, its share of a core and its
// longest UI stall: the longest gap between ticks of a 10 ms timer on the UI thread, which runs the
// receive events and the repaints they cause.
//
// Last, a text upload of 10 MB of logger lines to the pty and to a loopback TCP peer: its rate next to
// the 400 KB/s line rate, with each line echoed in the terminal, and the peer's bytes compared.
//
// Everything runs twice in the one run: with each read shown (and each received byte logged) as it
// comes, then with the terminal shown once per frame and each read logged in one write. Each round
// ends with the resident size and its peak (VmRSS and VmHWM); the figures of both rounds and their
// ratios, and the resident size once more, end the run.
// Usage: terminal_receive_bench [--upload]   (--upload: only the text uploads)
#include "main/Main.h"
#include "platform/SerialPort.h"
#include "setup/Setup.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr qint64 StreamBytes = 16 * 1024 * 1024;
constexpr double TargetBytesPerSecond = 400.0 * 1000; // 4 Mbit/s, the fastest rate the Port menu offers

// A pty pair, raw on the slave side; the master is written by the "logger".
struct Pty {
    int master = -1;
    int slave = -1;
    QString slavePath;
    Pty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        termios t {};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        slavePath = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

// Lines as a logger prints them: a date, a time and a few readings.
QByteArray loggerText()
{
    QByteArray text;
    for (int i = 0; text.size() < 64 * 1024; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "2031-03-05,07:%02i:%02i,%6.2f,%7.1f,%5.3f,OK\r\n", (i / 60) % 60,
            i % 60, 20.0 + (i % 97) * 0.13, 1013.0 + (i % 31) * 0.7, (i % 1000) / 999.0);
        text += line;
    }
    return text;
}

// Writes bytes `from` to `total` of `chunk` repeated.
void writeAll(int fd, const QByteArray& chunk, qint64 total, qint64 from = 0)
{
    qint64 done = from;
    while (done < total) {
        const qint64 offset = done % chunk.size();
        const size_t n = size_t(std::min<qint64>(chunk.size() - offset, total - done));
        const ssize_t w = ::write(fd, chunk.constData() + offset, n);
        if (w > 0) {
            done += w;
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p { fd, POLLOUT, 0 };
            poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// The same at a line's rate, in the pieces a line delivers every `periodMs`.
void writeAtRate(int fd, const QByteArray& chunk, qint64 total, double bytesPerSecond, int periodMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    qint64 done = 0;
    while (done < total) {
        const double due = std::chrono::duration<double>(Clock::now() - start).count() * bytesPerSecond;
        const qint64 upTo = std::min(total, qint64(due));
        if (upTo > done) {
            writeAll(fd, chunk, upTo, done);
            done = upTo;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
}

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long currentRssKb()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The resident size now and its peak, as the kernel reports them (VmRSS and VmHWM, in KB).
void printResident(const char* when)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return;
    long rss = 0, hwm = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            rss = line.mid(6).trimmed().split(' ').value(0).toLong();
        else if (line.startsWith("VmHWM:"))
            hwm = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    std::printf("resident %s: VmRSS %ld KB, VmHWM %ld KB\n", when, rss, hwm);
}

long peakRssKb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// How fast a plain reader drains a pty here.
double plainDrainRate(const QByteArray& text)
{
    Pty pty;
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] { writeAll(pty.master, text, StreamBytes); });
    qint64 got = 0;
    char buf[16000];
    while (got < StreamBytes) {
        const ssize_t n = ::read(pty.slave, buf, sizeof buf);
        if (n <= 0)
            break;
        got += n;
    }
    writer.join();
    return double(got) / (double(clock.nsecsElapsed()) / 1e9);
}

// Longest gap between ticks of a 10 ms timer on the UI thread.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

struct Figures {
    double seconds = 0;
    double cpuPerMb = 0;
    double cpuShare = 0; // of a core, over the case's time
    double stallMs = 0;
    double rate = 0; // bytes per second
};

// Sends `total` bytes of `chunk` repeated (as fast as the pty takes them when bytesPerSecond is 0)
// into the window and prints the case's figures.
Figures stallCase(const char* name, int master, const QByteArray& chunk, qint64 total, double bytesPerSecond,
    int periodMs, const std::atomic<qint64>& received)
{
    const qint64 start = received;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    StallProbe probe;
    std::thread writer([&] {
        if (bytesPerSecond > 0)
            writeAtRate(master, chunk, total, bytesPerSecond, periodMs);
        else
            writeAll(master, chunk, total);
    });
    // Waits for events (the probe's ticks come at least every 10 ms) rather than spinning, so the CPU
    // time is the window's.
    while (received - start < total && clock.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Figures f;
    f.stallMs = probe.longestMs();
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    writer.join();
    const double mb = double(received - start) / (1024.0 * 1024.0);
    f.cpuPerMb = cpu / mb;
    f.cpuShare = cpu / f.seconds;
    f.rate = double(received - start) / f.seconds;
    std::printf("%s: %.1f MB in %.2f s, CPU %.3f s per MB, %.2f of a core, longest UI stall %.0f ms (%.2f of "
                "200 ms)\n",
        name, mb, f.seconds, f.cpuPerMb, f.cpuShare, f.stallMs, f.stallMs / 200.0);
    return f;
}

// A loopback TCP peer that reads everything sent to it on a thread of its own.
// What a sink's reader thread has taken off the line, for the bench's thread to look at.
class Received {
public:
    void append(const char* data, ssize_t n)
    {
        std::lock_guard lock(m_lock);
        m_bytes.append(data, qsizetype(n));
    }
    QByteArray take()
    {
        std::lock_guard lock(m_lock);
        return std::exchange(m_bytes, {});
    }
    qint64 size()
    {
        std::lock_guard lock(m_lock);
        return m_bytes.size();
    }

private:
    std::mutex m_lock;
    QByteArray m_bytes;
};

class TcpSink {
public:
    TcpSink()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("loopback listener");
            std::exit(1);
        }
        m_port = ntohs(a.sin_port);
        // One connection after the other, until the listener is shut down.
        m_thread = std::thread([this] {
            char buf[65536];
            for (int peer; (peer = ::accept(m_listener, nullptr, nullptr)) >= 0;) {
                for (ssize_t n; (n = ::read(peer, buf, sizeof buf)) > 0;) {
                    m_got.append(buf, n);
                }
                ::close(peer);
            }
        });
    }
    ~TcpSink()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        if (m_thread.joinable())
            m_thread.join();
    }
    int port() const { return m_port; }
    QByteArray take() { return m_got.take(); }
    qint64 size() { return m_got.size(); }

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    Received m_got;
};

// Reads what the window writes to the pty, on a thread of its own (as a logger does).
class PtySink {
public:
    explicit PtySink(int master)
        : m_thread([this, master] {
            char buf[65536];
            while (!m_stop) {
                pollfd p { master, POLLIN, 0 };
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    m_got.append(buf, n);
                }
            }
        })
    {
    }
    ~PtySink()
    {
        m_stop = true;
        m_thread.join();
    }
    QByteArray take() { return m_got.take(); }
    qint64 size() { return m_got.size(); }

private:
    std::atomic<bool> m_stop { false };
    Received m_got;
    std::thread m_thread;
};

// A text upload of `file` through the window's menu item; the rate once the peer holds all of it.
template <typename Sink>
Figures uploadCase(const char* name, TMainF& window, Sink& sink, const QByteArray& file)
{
    sink.take();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    StallProbe probe;
    window.UploadTextFile->trigger();
    while ((window.TextUploadActive || sink.size() < file.size()) && clock.elapsed() < 1200000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Figures f;
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.stallMs = probe.longestMs();
    f.cpuShare = (cpuSeconds() - cpuBefore) / f.seconds;
    f.rate = double(file.size()) / f.seconds;
    const bool same = sink.take() == file;
    std::printf(
        "%s: %.1f MB in %.2f s, %.0f KB/s (%.2f of 400 KB/s), %.2f of a core, longest UI stall %.0f ms, "
        "%s\n",
        name, double(file.size()) / (1024.0 * 1024.0), f.seconds, f.rate / 1000.0,
        f.rate / TargetBytesPerSecond, f.cpuShare, f.stallMs, same ? "bytes identical" : "BYTES DIFFER");
    return f;
}

// The figures of one way of showing, for the comparison at the end.
struct Round {
    Figures fullSpeed;
    std::vector<Figures> cases;
    Figures uploadPty, uploadTcp;
};

} // namespace

int main(int argc, char** argv)
{
    const bool uploadOnly = argc > 1 && std::strcmp(argv[1], "--upload") == 0;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("CORVANITE_ONLY_EXTRA_PORTS", "1", 1);
    setenv("CORVANITE_LOOPBACK_ONLY", "1", 1);
    Pty pty;
    setenv("CORVANITE_EXTRA_PORTS", pty.slavePath.toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    TcpSink tcpSink;
    QTemporaryDir root;
    Setup.DataDirectory = root.path() + "/Orlemark/Corvanite";
    QDir().mkpath(Setup.DataDirectory);
    QFile ini(Setup.DataDirectory + "/Corvanite.ini");
    const QByteArray port = QByteArray::number(tcpSink.port());
    if (!ini.open(QIODevice::WriteOnly)
        || ini.write("[Connections]\r\nCurrent=1,0\r\nConnection1Settings=" + port
               + ",0,0,8,0,1,1,0,0,0\r\nConnection1Name=Bench loopback (127.0.0.1:" + port
               + ")\r\nConnection1IP=127.0.0.1\r\n")
            < 0) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 1;
    }
    ini.close();

    auto window = std::make_unique<TMainF>();
    MainF = window.get();
    window->setErrorReport([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    int serialEntry = -1, tcpEntry = -1;
    for (int i = 0; i < Setup.ConnectionCount; ++i) {
        if (Setup.ConnectionTable[i].isSerial() && Setup.ConnectionTable[i].PortPresent)
            serialEntry = i;
        else if (!Setup.ConnectionTable[i].isSerial())
            tcpEntry = i;
    }
    Setup.CurrentConnection = serialEntry;
    Setup.LoggingEnabled = true;
    Setup.LogDirectory = root.path() + "/Logs";
    window->show();
    while (!(window->windowHandle() && window->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (serialEntry < 0 || tcpEntry < 0 || !window->SerialPortOpened || !window->sessionLog().isOpen()) {
        std::fprintf(stderr, "the window did not open the pseudo-terminal and its log\n");
        return 1;
    }

    const QByteArray text = loggerText();
    std::atomic<qint64> received { 0 };
    QObject::connect(window->DCom, &SerialPort::rxBlock, window.get(),
        [&](const QByteArray& block) { received += block.size(); });

    // Each case starts on a line of its own.
    const auto endLine = [&] {
        const qint64 lineEnd = received + 2;
        writeAll(pty.master, "\r\n", 2);
        while (received < lineEnd)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    const QByteArray longLine(64 * 1024, 'x');
    const QByteArray lines = (QByteArray(78, 'y') + "\r\n").repeated(1024);
    struct Case {
        const char* name;
        const QByteArray& chunk;
        qint64 total;
        double bytesPerSecond;
        int periodMs;
    } const cases[] = {
        { "one 1 MB line without a line end, as fast as the pty takes it", longLine, 1024 * 1024, 0, 0 },
        { "50 MB of 80-byte lines, as fast as the pty takes them", lines, 50 * 1024 * 1024, 0, 0 },
        { "one 1 MB line without a line end at 400 KB/s", longLine, 1024 * 1024, TargetBytesPerSecond, 2 },
        { "4 MB of 80-byte lines at 400 KB/s", lines, 4 * 1024 * 1024, TargetBytesPerSecond, 2 },
        { "4 MB of logger text at 400 KB/s in 2 ms reads", text, 4 * 1024 * 1024, TargetBytesPerSecond, 2 },
        { "4 MB of logger text at 400 KB/s in 20 ms reads", text, 4 * 1024 * 1024, TargetBytesPerSecond, 20 },
    };

    // The text upload's files: logger lines, which go out unchanged (each line and its CR LF). Shown
    // per read, the upload crawls: a smaller file tells its rate.
    const QByteArray uploadText = text.repeated(160);
    const QByteArray smallUploadText = text.repeated(8);
    const QString uploadPath = root.path() + "/upload.txt";
    const QString smallUploadPath = root.path() + "/small upload.txt";
    for (const auto& [path, bytes] :
        { std::pair { uploadPath, uploadText }, { smallUploadPath, smallUploadText } }) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write the upload file\n");
            return 1;
        }
    }
    QString chosen;
    TMainF::TransferChooser chooser;
    chooser.rawFiles = [&](const QString&, const QString&, const QString&) { return QStringList { chosen }; };
    window->setTransferChooser(chooser);

    Round rounds[2];
    for (int r = 0; r < 2; ++r) {
        const bool eachRead = r == 0;
        Round& round = rounds[r];
        window->setShowEachRead(eachRead);
        std::printf("\n== %s ==\n",
            eachRead ? "each read shown and each byte logged as it comes"
                     : "shown once per frame, each read logged in one write");
        if (!uploadOnly) {
            endLine();
            const qint64 start = received;
            const long rssBefore = currentRssKb();
            const double cpuBefore = cpuSeconds();
            QElapsedTimer clock;
            clock.start();
            std::thread writer([&] { writeAll(pty.master, text, StreamBytes); });
            long rssHalfway = 0;
            while (received - start < StreamBytes && clock.elapsed() < 600000) {
                QApplication::processEvents(QEventLoop::AllEvents, 50);
                if (rssHalfway == 0 && received - start >= StreamBytes / 2)
                    rssHalfway = currentRssKb();
            }
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            const double cpu = cpuSeconds() - cpuBefore;
            writer.join();
            const long rssAfter = currentRssKb();

            window->terminalWithPendingShown();
            const qint64 shown = window->TerminalAdv->document()->characterCount() - 1;
            window->sessionLog().flush();
            const qint64 logBytes = QFileInfo(window->sessionLog().path()).size();
            const qint64 got = received - start;
            const double rate = double(got) / seconds;
            const double mb = double(got) / (1024.0 * 1024.0);
            round.fullSpeed.seconds = seconds;
            round.fullSpeed.rate = rate;
            round.fullSpeed.cpuPerMb = cpu / mb;
            round.fullSpeed.cpuShare = cpu / seconds;

            std::printf("received %lld bytes in %.2f s: %.0f KB/s through the terminal and the session log\n",
                static_cast<long long>(got), seconds, rate / 1000.0);
            const double drain = plainDrainRate(text);
            std::printf("a plain reader drains the same pty at %.0f KB/s: ratio %.3f\n", drain / 1000.0,
                rate / drain);
            std::printf("ratio to the 400 KB/s aim (4 Mbit/s): %.2f\n", rate / TargetBytesPerSecond);
            std::printf(
                "CPU: %.1f ms per MB, %.2f of a core while streaming\n", cpu * 1000.0 / mb, cpu / seconds);
            std::printf(
                "memory: %ld KB before, %ld KB halfway, %ld KB after (growth in the second half: %.3f of "
                "the first), peak %ld KB\n",
                rssBefore, rssHalfway, rssAfter,
                double(rssAfter - rssHalfway) / double(std::max(1L, rssHalfway - rssBefore)), peakRssKb());
            std::printf("terminal holds %lld characters; log %lld bytes\n", static_cast<long long>(shown),
                static_cast<long long>(logBytes));

            for (const Case& c : cases) {
                endLine();
                round.cases.push_back(
                    stallCase(c.name, pty.master, c.chunk, c.total, c.bytesPerSecond, c.periodMs, received));
            }
        }

        chosen = eachRead ? smallUploadPath : uploadPath;
        const QByteArray& file = eachRead ? smallUploadText : uploadText;
        {
            PtySink sink(pty.master);
            round.uploadPty = uploadCase("text upload to the pty", *window, sink, file);
        }
        Setup.CurrentConnection = tcpEntry;
        window->UpdateComPortSelection();
        while (!window->TCPConnected)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        round.uploadTcp = uploadCase("text upload to a loopback TCP peer", *window, tcpSink, file);
        Setup.CurrentConnection = serialEntry;
        window->UpdateComPortSelection();
        printResident("at the end of this round");
    }

    const Round& before = rounds[0];
    const Round& after = rounds[1];
    std::printf("\n== per frame against each read shown (same run) ==\n");
    const auto row = [](const char* what, double was, double now, const char* unit) {
        std::printf("%-58s %9.3f -> %9.3f %-10s ratio %.2f\n", what, was, now, unit, now / was);
    };
    if (!uploadOnly) {
        row("full speed: rate", before.fullSpeed.rate / 1000.0, after.fullSpeed.rate / 1000.0, "KB/s");
        row("full speed: CPU per MB", before.fullSpeed.cpuPerMb, after.fullSpeed.cpuPerMb, "s");
        for (size_t i = 0; i < std::size(cases); ++i) {
            std::printf("%s\n", cases[i].name);
            row("  CPU share of a core", before.cases[i].cpuShare, after.cases[i].cpuShare, "");
            row("  CPU per MB", before.cases[i].cpuPerMb, after.cases[i].cpuPerMb, "s");
            row("  longest UI stall", before.cases[i].stallMs, after.cases[i].stallMs, "ms");
        }
    }
    row("text upload to the pty: rate", before.uploadPty.rate / 1000.0, after.uploadPty.rate / 1000.0,
        "KB/s");
    row("text upload over loopback TCP: rate", before.uploadTcp.rate / 1000.0, after.uploadTcp.rate / 1000.0,
        "KB/s");

    printResident("at the end, the window still open");
    window.reset();
    MainF = nullptr;
    return 0;
}
