// Start-up to the main window shown, with a full connection table in the settings file.
//
// Builds the main window the way the program does (defaults, settings file, port scan, window,
// first showing with the Port menu built and the current entry applied) and times it until the
// window is on screen, several times over. Prints the median and its share of the 500 ms budget.
#include "main/Main.h"
#include "setup/Setup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int Runs = 15;
constexpr double BudgetMs = 500.0;
constexpr int SerialEntries = 255; // every COM number, none present
constexpr int IPEntries = MaxConnections - SerialEntries;

// 255 serial entries and 245 loopback IP entries; the current one is a loopback port nobody serves.
QByteArray fullSettingsFile()
{
    QByteArray ini
        = "[General]\r\nPosition=20,20,600,900,0,0,-1,-1,0,0,-1,-1\r\nGeneralOptions=1,1,5,0,1,0\r\n";
    ini += "[Connections]\r\nCurrent=" + QByteArray::number(MaxConnections) + ","
        + QByteArray::number(SerialEntries) + "\r\n";
    int n = 1;
    for (int com = 1; com <= SerialEntries; ++com, ++n) {
        const QByteArray key = "Connection" + QByteArray::number(n);
        ini += key + "Settings=" + QByteArray::number(com) + ",115200,0,8,0,1,1,0,0,0\r\n";
        ini += key + "Name=COM" + QByteArray::number(com) + " (Bench serial port)\r\n";
        ini += key + "IP=\r\n";
    }
    for (int i = 0; i < IPEntries; ++i, ++n) {
        const QByteArray key = "Connection" + QByteArray::number(n);
        const QByteArray port = QByteArray::number(9 + i);
        ini += key + "Settings=" + port + ",0,0,8,0,1,1,0,0,0\r\n";
        ini += key + "Name=Site " + QByteArray::number(IPEntries - i) + " (127.0.0.1:" + port + ")\r\n";
        ini += key + "IP=127.0.0.1\r\n";
    }
    ini += "[FerroxPlus]\r\nGeneral=0,-1,0\r\n";
    return ini;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("CORVANITE_ONLY_EXTRA_PORTS", "1", 1);
    setenv("CORVANITE_LOOPBACK_ONLY", "1", 1);
    unsetenv("CORVANITE_EXTRA_PORTS");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    QTemporaryDir root;
    Setup.DataDirectory = root.path() + "/Orlemark/Corvanite";
    QDir().mkpath(Setup.DataDirectory);
    const QByteArray ini = fullSettingsFile();

    std::vector<double> times;
    int portItems = 0;
    for (int run = 0; run < Runs; ++run) {
        QFile f(Setup.DataDirectory + "/Corvanite.ini");
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ini) != ini.size()) {
            std::fprintf(stderr, "cannot write the settings file\n");
            return 1;
        }
        f.close();

        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<TMainF>();
        MainF = window.get();
        window->setErrorReport([](const QString&) {});
        window->show();
        while (!(window->windowHandle() && window->windowHandle()->isExposed()))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        portItems = int(window->PortMenu->actions().size());
        if (Setup.ConnectionCount != MaxConnections) {
            std::fprintf(
                stderr, "expected %i entries loaded, got %i\n", MaxConnections, Setup.ConnectionCount);
            return 1;
        }
        window.reset();
        MainF = nullptr;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("start-up to main window shown, %i connection entries (%i Port menu items): median %.1f ms, "
                "best %.1f ms, worst %.1f ms over %i runs\n",
        MaxConnections, portItems, median, times.front(), times.back(), Runs);
    std::printf("share of the %.0f ms budget: %.3f\n", BudgetMs, median / BudgetMs);
    return 0;
}
