// Copying files from the logger to the computer the way the user does it (the device pane's Copy, then
// Paste into the computer pane) against the logger simulator, over a paced 115200-baud line with 2 ms
// latency each way: 200 small files as one batch, then one 5 MiB file. Each is timed from the paste to
// the idle session and printed next to the line's lower bound (the files' bytes at 11520 bytes/s).
// Usage: device_copy_bench [small files] [small file bytes] [big file MiB] [--keep] [-- simulator options]
//   (defaults 200, 1000, 5; --keep leaves the work folder with the simulator's transcript; the simulator
//   sends with its own sender, which keeps the logger's rules, unless told otherwise: "-- --uly sb")
// Run with QT_QPA_PLATFORM=offscreen CORVANITE_ONLY_EXTRA_PORTS=1 CORVANITE_LOOPBACK_ONLY=1.
#include "BenchLine.h"
#include "device/DeviceSession.h"
#include "main/Main.h"
#include "platform/PortMap.h"
#include "platform/SerialPort.h"
#include "setup/Setup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <termios.h>

namespace {

// Runs Qt events until `done` or `limitMs`; returns `done()`.
bool waitFor(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    uint32_t x = 2463534242u + uint32_t(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The simulator's side of the line: its pty opened as the computer would, raw at 115200 and non-blocking
// for the relay.
int openSimLine(const QString& link)
{
    const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

struct Batch {
    const char* name;
    QStringList files;
    qint64 bytes = 0;
    double seconds = 0;
    bool identical = false;
};

// Copies `batch` from the listed root folder into `computer` by Copy and Paste, as the user does.
void copyBatch(TMainF& w, Batch& batch, const QString& root, const QString& computer)
{
    QDir(computer).removeRecursively();
    QDir().mkpath(computer);
    w.PC_DirectoryEdit->setText(computer);
    w.PC_DirectoryEditKeyDown(Qt::Key_Return);
    w.FX_FileGrid->clearSelection();
    bool first = true;
    for (int row = 0; row < w.FX_FileGrid->rowCount(); ++row) {
        const QTableWidgetItem* item = w.FX_FileGrid->item(row, 0);
        if (!item || !batch.files.contains(item->text()))
            continue;
        if (first)
            w.FX_FileGrid->setCurrentCell(
                row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        w.FX_FileGrid->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, 0), true);
        first = false;
    }
    w.FX_FileCopyClick();
    QElapsedTimer t;
    t.start();
    w.PC_FilePasteMenuItemClick();
    const bool started = w.DeviceState == dsFetchCopiedFiles;
    const bool ended
        = started && waitFor([&] { return w.DeviceState == dsIdle && !w.TransferActive; }, 3600000);
    batch.seconds = double(t.nsecsElapsed()) / 1e9;
    batch.identical = ended;
    for (const QString& name : batch.files) {
        const QByteArray data = readFile(root + "/" + name);
        batch.bytes += data.size();
        batch.identical = batch.identical && readFile(computer + "/" + name) == data;
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("CORVANITE_ONLY_EXTRA_PORTS", "1");
    qputenv("CORVANITE_LOOPBACK_ONLY", "1");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool keep = args.removeAll("--keep") > 0;
    // The logger sends by the rules it keeps; "--uly sb" measures lrzsz's sb in its place.
    QStringList simOptions = { "--uly", "own" };
    if (const qsizetype at = args.indexOf("--"); at >= 0) {
        simOptions = args.mid(at + 1);
        args = args.mid(0, at);
    }
    const int smallCount = args.size() > 0 ? std::max(1, args[0].toInt()) : 200;
    const int smallSize = args.size() > 1 ? std::max(1, args[1].toInt()) : 1000;
    const int bigMiB = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;

    QTemporaryDir work;
    work.setAutoRemove(!keep);
    const QString root = work.path() + "/root";
    QDir().mkpath(root);
    Batch small { "small files", {} };
    for (int i = 0; i < smallCount; ++i) {
        const QString name = QString::asprintf("s%03d.txt", i);
        writeFile(root + "/" + name, pattern(smallSize, i));
        small.files << name;
    }
    Batch big { "big file", {} };
    big.files << "big.bin";
    writeFile(root + "/big.bin", pattern(qsizetype(bigMiB) * 1048576, -1));

    // The logger, on a pty of its own, at 115200 from power-on.
    QProcess sim;
    const QStringList simArgs = QStringList { "--root", root, "--pty", work.path() + "/tty", "--baud",
        "115200", "--transcript", work.path() + "/transcript.txt" }
        + simOptions;
    sim.start(QCoreApplication::applicationDirPath() + "/../tools/fxsim/fxsim", simArgs);
    QByteArray ready;
    if (!sim.waitForStarted(5000)
        || !waitFor(
            [&] {
                ready += sim.readAllStandardOutput();
                return ready.contains("ready\n");
            },
            10000)) {
        std::fprintf(stderr, "the simulator did not start: %s\n", sim.readAllStandardError().constData());
        return 2;
    }
    const int simLine = openSimLine(work.path() + "/tty");
    lrzsz::RawPty program;
    if (simLine < 0) {
        std::fprintf(stderr, "cannot open the simulator's line\n");
        return 2;
    }
    std::optional<benchline::PacedRelay> line;
    line.emplace(program.master, simLine);

    // The main window with one serial entry: the program's end of the paced line.
    qputenv("CORVANITE_EXTRA_PORTS", QByteArray::fromStdString(program.slavePath));
    QTemporaryDir data;
    Setup.DataDirectory = data.path();
    TMainF window;
    MainF = &window;
    ConnectStruct e;
    e.PortPresent = true;
    e.DataBits = 8;
    e.DTREnable = e.RTSEnable = true;
    e.Port = PortMap::shared().comNumberFor(QString::fromStdString(program.slavePath));
    e.BaudRate = 115200;
    e.DisplayName = "sim";
    for (int i = 0; i < MaxConnections; ++i) {
        QAction* item = Setup.ConnectionTable[i].MenuItem;
        Setup.ConnectionTable[i] = i == 0 ? e : ConnectStruct {};
        Setup.ConnectionTable[i].MenuItem = item;
    }
    Setup.ConnectionCount = 1;
    Setup.CurrentConnection = 0;
    Setup.SwitchToMaxBaud = false;
    window.show();
    window.UpdateComPortSelection();
    window.MainTabControl->setCurrentWidget(window.FerroxPlusTabSheet);
    const auto listed = [&] {
        int files = 0;
        for (int row = 0; row < window.FX_FileGrid->rowCount(); ++row)
            files += window.FX_FileGrid->item(row, 0) && !window.FX_FileGrid->item(row, 0)->text().isEmpty();
        return window.DeviceState == dsIdle && files == smallCount + 1;
    };
    if (!waitFor(listed, 120000)) {
        std::fprintf(
            stderr, "the device tab did not link and list the root (state %d)\n", window.DeviceState);
        return 2;
    }

    std::printf("115200-baud paced line, 2 ms latency each way; lower bound = file bytes / %.0f B/s\n",
        benchline::PacedRelay::BytesPerSecond);
    std::printf("%-12s %6s %10s %10s %10s %7s %8s  %s\n", "batch", "files", "bytes", "bound s", "took s",
        "ratio", "s/file", "copies");
    bool ok = true;
    for (Batch* b : { &small, &big }) {
        copyBatch(window, *b, root, work.path() + "/computer");
        const double bound = double(b->bytes) / benchline::PacedRelay::BytesPerSecond;
        std::printf("%-12s %6lld %10lld %10.2f %10.2f %7.2f %8.3f  %s\n", b->name,
            static_cast<long long>(b->files.size()), static_cast<long long>(b->bytes), bound, b->seconds,
            b->seconds / bound, (b->seconds - bound) / double(b->files.size()),
            b->identical ? "identical" : "FAILED");
        std::fflush(stdout);
        ok = ok && b->identical;
    }
    if (keep)
        std::printf("work folder (transcript.txt): %s\n", qPrintable(work.path()));
    window.MainTabControl->setCurrentWidget(window.TerminalTabSheet);
    window.hide();
    MainF = nullptr;
    line.reset();
    ::close(simLine);
    sim.terminate();
    sim.waitForFinished(5000);
    return ok ? 0 : 1;
}
