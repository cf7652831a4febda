// How long the viewer and editor window takes to show the largest files it accepts: a hex dump at its
// size cap and text files of several sizes, next to the time a plain read of the same file takes.
// Run: QT_QPA_PLATFORM=offscreen build/bench/viewer_load_bench
#include "device/EditFile.h"
#include "setup/Setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Repeats one logger-style line with a rising counter. The loop can overshoot by at most one line,
// so truncate cuts the text back to exactly size.
QByteArray loggerText(qint64 size)
{
    QByteArray text;
    text.reserve(size + 64);
    for (int i = 0; text.size() < size; ++i)
        text += "2031-03-05 07:04:" + QByteArray::number(i % 60).rightJustified(2, '0')
            + ",CH1=" + QByteArray::number(i) + ",CH2=12.5,CH3=-0.25\r\n";
    text.truncate(size);
    return text;
}

QByteArray binary(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run. fillRange writes size / 4 32-bit words.
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

void measure(const char* what, const QString& path, bool hex)
{
    QElapsedTimer timer;
    timer.start();
    QFile plain(path);
    plain.open(QIODevice::ReadOnly);
    // The file size is taken from the bytes actually read, so the plain-read time includes opening
    // and reading the whole file.
    const qint64 size = plain.readAll().size();
    const double readMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    // The timed span covers constructing and showing the window; hex is passed as the last
    // constructor argument.
    auto* window = new TEditFileF(nullptr, path, QString(), false, true, hex);
    window->show();
    const double showMs = timer.nsecsElapsed() / 1e6;
    const double mb = size / 1048576.0;
    std::printf("%-28s %7.1f MB  shown in %8.1f ms (%6.1f MB/s)  plain read %6.1f ms  ratio %6.0fx\n", what,
        mb, showMs, mb / (showMs / 1000), readMs, showMs / std::max(readMs, 0.001));
    window->close();
    // Runs pending deferred deletions, so a window deleted later on close is gone before the next
    // measurement.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Setup.EditorWindowRect = { 0, 0, -1, -1 };
    TEditFileF::Dialogs dialogs;
    // Routes the window's messages to stderr, where they appear beside the timing lines.
    dialogs.showMessage
        = [](QWidget*, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    TEditFileF::setDialogs(dialogs);
    QTemporaryDir dir;
    const QString hexPath = dir.filePath("image.bin");
    {
        QFile f(hexPath);
        f.open(QIODevice::WriteOnly);
        f.write(binary(TEditFileF::MaxHexBytes));
    }
    measure("hex dump at its cap", hexPath, true);
    // Measures 1 MiB, 16 MiB and the text cap; only the cap's label gets " (cap)".
    for (const qint64 size : { 1LL << 20, 16LL << 20, TEditFileF::MaxTextBytes }) {
        const QString path = dir.filePath(QString("log%1.txt").arg(size));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(loggerText(size));
        f.close();
        measure(qPrintable(QString("logger text %1 MB%2")
                               .arg(size >> 20)
                               .arg(size == TEditFileF::MaxTextBytes ? " (cap)" : "")),
            path, false);
    }
    return 0;
}
