// A 5,000-file folder listed on the device tab: the time from the listing's last reply line to the
// file list shown, and the time the whole reply takes through the receive path, each next to the time
// a 115200-baud line needs to carry the reply.
// Run: QT_QPA_PLATFORM=offscreen build/bench/device_listing_bench [files]
#include "device/DeviceSession.h"
#include "main/Main.h"
#include "setup/Setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

constexpr double LineBytesPerSecond = 115200 / 10.0;

QByteArray listing(int files)
{
    QByteArray text = "DIR /logs\r\n Directory of /logs\r\n";
    for (int i = 0; i < files; ++i) {
        // Names out of order, so the sort has work to do.
        const QByteArray name
            = "LOG" + QByteArray::number((i * 7919) % files).rightJustified(5, '0') + ".TXT";
        text += "2021-03-05  07:04:11    " + QByteArray::number(1000 + i).leftJustified(15, ' ') + name
            + "\r\n";
    }
    text += "             " + QByteArray::number(files) + " File(s)      123456789 bytes\r\n";
    return text;
}

const QByteArray FreeLine = "                0 Dir(s)    31914983424 bytes free\r\n";

struct Run {
    double lastLineMs = 0;
    double wholeMs = 0;
    int shown = 0;
};

Run listOnce(TMainF& w, const QByteArray& body)
{
    Run r;
    w.DeviceState = dsListing;
    w.SessionTicks = 0;
    w.session().tick(); // sends the listing command and starts collecting
    QElapsedTimer timer;
    timer.start();
    // The reply as socket reads of at most 10000 bytes, like the link hands them over.
    for (qsizetype at = 0; at < body.size(); at += 10000)
        w.TCPClientRead(body.mid(at, 10000));
    const double bodyMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    w.TCPClientRead(FreeLine);
    QCoreApplication::processEvents();
    r.lastLineMs = timer.nsecsElapsed() / 1e6;
    r.wholeMs = bodyMs + r.lastLineMs;
    for (int row = 0; row < w.FX_FileGrid->rowCount(); ++row)
        if (w.FX_FileGrid->item(row, 0))
            ++r.shown;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    QTemporaryDir data;
    Setup.DataDirectory = data.path();
    TMainF window;
    window.show();
    window.MainTabControl->setCurrentWidget(window.FerroxPlusTabSheet);
    window.FerroxTimer->stop();

    const QByteArray body = listing(files);
    const double lineMs = (body.size() + FreeLine.size()) / LineBytesPerSecond * 1000;
    std::printf("listing of %d files, %lld bytes: %.0f ms on a 115200-baud line\n", files,
        static_cast<long long>(body.size() + FreeLine.size()), lineMs);
    double best = 1e9, bestWhole = 1e9;
    int shown = 0;
    for (int i = 0; i < 5; ++i) {
        const Run r = listOnce(window, body);
        best = std::min(best, r.lastLineMs);
        bestWhole = std::min(bestWhole, r.wholeMs);
        shown = r.shown;
    }
    std::printf("last reply line to list shown: %8.1f ms  (%.4f of the line time)\n", best, best / lineMs);
    std::printf("whole reply through the receive path: %8.1f ms  (%.4f of the line time)\n", bestWhole,
        bestWhole / lineMs);
    std::printf("rows shown: %d\n", shown);
    return shown == files ? 0 : 1;
}
