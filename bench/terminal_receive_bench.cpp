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
// again at the fastest line rate (the reply line whole, 4 MB of the lines). Each case prints its CPU
// time per MB and its longest UI stall: the longest gap between ticks of a 10 ms timer on the UI
// thread, which runs the receive events and the repaints they cause.
#include "main/Main.h"
#include "platform/SerialPort.h"
#include "setup/Setup.h"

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
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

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

// The same at a line's rate, in the small pieces a line delivers.
void writeAtRate(int fd, const QByteArray& chunk, qint64 total, double bytesPerSecond)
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
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

// Sends `total` bytes of `chunk` repeated (as fast as the pty takes them when bytesPerSecond is 0)
// into the window and prints the case's figures.
void stallCase(const char* name, int master, const QByteArray& chunk, qint64 total, double bytesPerSecond,
    const std::atomic<qint64>& received)
{
    const qint64 start = received;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    StallProbe probe;
    std::thread writer([&] {
        if (bytesPerSecond > 0)
            writeAtRate(master, chunk, total, bytesPerSecond);
        else
            writeAll(master, chunk, total);
    });
    // Waits for events (the probe's ticks come at least every 10 ms) rather than spinning, so the CPU
    // time is the window's.
    while (received - start < total && clock.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double stall = probe.longestMs();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    writer.join();
    const double mb = double(received - start) / (1024.0 * 1024.0);
    std::printf("%s: %.1f MB in %.2f s, CPU %.3f s per MB, longest UI stall %.0f ms (%.2f of 200 ms)\n", name,
        mb, seconds, cpu / mb, stall, stall / 200.0);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("CORVANITE_ONLY_EXTRA_PORTS", "1", 1);
    setenv("CORVANITE_LOOPBACK_ONLY", "1", 1);
    Pty pty;
    setenv("CORVANITE_EXTRA_PORTS", pty.slavePath.toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    QTemporaryDir root;
    Setup.DataDirectory = root.path() + "/Orlemark/Corvanite";
    QDir().mkpath(Setup.DataDirectory);
    QFile ini(Setup.DataDirectory + "/Corvanite.ini");
    if (!ini.open(QIODevice::WriteOnly)
        || ini.write("[Connections]\r\nCurrent=1,0\r\nConnection1Settings=9,0,0,8,0,1,1,0,0,0\r\n"
                     "Connection1Name=Bench loopback (127.0.0.1:9)\r\nConnection1IP=127.0.0.1\r\n")
            < 0) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 1;
    }
    ini.close();

    auto window = std::make_unique<TMainF>();
    MainF = window.get();
    window->setErrorReport([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    for (int i = 0; i < Setup.ConnectionCount; ++i)
        if (Setup.ConnectionTable[i].isSerial() && Setup.ConnectionTable[i].PortPresent)
            Setup.CurrentConnection = i;
    Setup.LoggingEnabled = true;
    Setup.LogDirectory = root.path() + "/Logs";
    window->show();
    while (!(window->windowHandle() && window->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!window->SerialPortOpened || !window->sessionLog().isOpen()) {
        std::fprintf(stderr, "the window did not open the pseudo-terminal and its log\n");
        return 1;
    }

    const QByteArray text = loggerText();
    std::atomic<qint64> received { 0 };
    QObject::connect(window->DCom, &SerialPort::rxBlock, window.get(),
        [&](const QByteArray& block) { received += block.size(); });

    const long rssBefore = currentRssKb();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] { writeAll(pty.master, text, StreamBytes); });
    long rssHalfway = 0;
    while (received < StreamBytes && clock.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (rssHalfway == 0 && received >= StreamBytes / 2)
            rssHalfway = currentRssKb();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    writer.join();
    const long rssAfter = currentRssKb();

    const qint64 shown = window->TerminalAdv->document()->characterCount() - 1;
    window->sessionLog().flush();
    const qint64 logBytes = QFileInfo(window->sessionLog().path()).size();
    const double rate = double(received) / seconds;
    const double mb = double(received) / (1024.0 * 1024.0);

    std::printf("received %lld bytes in %.2f s: %.0f KB/s through the terminal and the session log\n",
        static_cast<long long>(received.load()), seconds, rate / 1000.0);
    const double drain = plainDrainRate(text);
    std::printf(
        "a plain reader drains the same pty at %.0f KB/s: ratio %.3f\n", drain / 1000.0, rate / drain);
    std::printf("ratio to the 400 KB/s aim (4 Mbit/s): %.2f\n", rate / TargetBytesPerSecond);
    std::printf("CPU: %.1f ms per MB, %.2f of a core while streaming\n", cpu * 1000.0 / mb, cpu / seconds);
    std::printf("memory: %ld KB before, %ld KB halfway, %ld KB after (growth in the second half: %.3f of the "
                "first), peak %ld KB\n",
        rssBefore, rssHalfway, rssAfter,
        double(rssAfter - rssHalfway) / double(std::max(1L, rssHalfway - rssBefore)), peakRssKb());
    std::printf("terminal holds %lld characters; log %lld bytes\n", static_cast<long long>(shown),
        static_cast<long long>(logBytes));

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
    } const cases[] = {
        { "one 1 MB line without a line end, as fast as the pty takes it", longLine, 1024 * 1024, 0 },
        { "50 MB of 80-byte lines, as fast as the pty takes them", lines, 50 * 1024 * 1024, 0 },
        { "one 1 MB line without a line end at 400 KB/s", longLine, 1024 * 1024, TargetBytesPerSecond },
        { "4 MB of 80-byte lines at 400 KB/s", lines, 4 * 1024 * 1024, TargetBytesPerSecond },
    };
    for (const Case& c : cases) {
        endLine();
        stallCase(c.name, pty.master, c.chunk, c.total, c.bytesPerSecond, received);
    }

    window.reset();
    MainF = nullptr;
    return 0;
}
