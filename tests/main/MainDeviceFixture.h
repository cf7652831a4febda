#pragma once
// The main window's device tab against the logger simulator: the simulator with a small file
// system, the window with one entry on the simulator's pseudo-terminal or its TCP server, and what the
// program sent as the simulator's transcript records it.
#include "../fxsim/SimHarness.h"
#include "../support/TestSupport.h"
#include "device/DeviceSession.h"
#include "device/EditFile.h"
#include "main/Main.h"
#include "platform/PortMap.h"
#include "setup/Setup.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTabWidget>
#include <QTableWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

inline const QByteArray LoopbackIni = "[Connections]\r\nCurrent=1,0\r\n"
                                      "Connection1Settings=9,0,0,8,0,1,1,0,0,0\r\n"
                                      "Connection1Name=Test loopback (127.0.0.1:9)\r\n"
                                      "Connection1IP=127.0.0.1\r\n";

inline bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

using fxsimtest::programLines;

// The editor and viewer windows open now.
inline QList<TEditFileF*> editWindows()
{
    QList<TEditFileF*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<TEditFileF*>(w); e && e->isVisible())
            out << e;
    return out;
}

// Every file and folder under the simulator's folder, relative, folders ending in '/'.
inline QStringList deviceFiles(const QString& root)
{
    QStringList out;
    QDirIterator it(
        root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.fileName().startsWith('.'))
            continue;
        out << QDir(root).relativeFilePath(path) + (info.isDir() ? "/" : "");
    }
    out.sort();
    return out;
}

inline QStringList gridTexts(QTableWidget* grid)
{
    QStringList out;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (QTableWidgetItem* item = grid->item(r, 0); item && !item->text().isEmpty())
            out << item->text();
    return out;
}

class MainDeviceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_window)
            m_window->hide();
        m_window.reset();
        MainF = nullptr;
        qunsetenv("CORVANITE_EXTRA_PORTS");
    }

    // The simulator with a small file system; false when it did not come up.
    bool startSim(const QStringList& options)
    {
        QDir(m_sim.root()).mkpath("data");
        QDir(m_sim.root()).mkpath("logs/2020");
        testsupport::writeFile(m_sim.root() + "/a.txt", "alpha");
        testsupport::writeFile(m_sim.root() + "/B.bin", QByteArray(300, 'b'));
        testsupport::writeFile(m_sim.root() + "/logs/l.txt", "log");
        QString error;
        const bool ok = m_sim.start(options, &error);
        if (!ok)
            ADD_FAILURE() << error.toStdString();
        return ok;
    }

    // The window with one entry: the simulator's pty at 19200, or its TCP server.
    void startWindow(bool serial, bool switchToMax = false)
    {
        qputenv("CORVANITE_EXTRA_PORTS", m_sim.linkPath().toLocal8Bit());
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(LoopbackIni);
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([this](const QString& text) { m_messages << text; });
        ConnectStruct e;
        e.PortPresent = true;
        e.DataBits = 8;
        e.DTREnable = e.RTSEnable = true;
        if (serial) {
            m_com = PortMap::shared().comNumberFor(m_sim.linkPath());
            e.Port = m_com;
            e.BaudRate = 19200;
            e.DisplayName = "sim";
        } else {
            e.Port = m_sim.tcpPort();
            e.IPAddress = "127.0.0.1";
            e.DisplayName = "sim tcp";
        }
        for (int i = 0; i < MaxConnections; ++i) {
            QAction* item = ::Setup.ConnectionTable[i].MenuItem;
            ::Setup.ConnectionTable[i] = i == 0 ? e : ConnectStruct {};
            ::Setup.ConnectionTable[i].MenuItem = item;
        }
        ::Setup.ConnectionCount = 1;
        ::Setup.CurrentConnection = 0;
        ::Setup.SwitchToMaxBaud = switchToMax;
        m_window->show();
        m_window->UpdateComPortSelection();
    }

    // Shows the device tab as the user does and waits for the session to become idle.
    bool linkIdle()
    {
        m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
        return idle();
    }

    bool idle(int ms = 20000)
    {
        return waitFor([&] { return m_window->DeviceState == dsIdle || m_window->DeviceState == dsDead; }, ms)
            && m_window->DeviceState == dsIdle;
    }

    // True when the program sent these lines in this order (other lines between them allowed).
    ::testing::AssertionResult sentInOrder(const QList<QByteArray>& expected)
    {
        const QList<QByteArray> lines = programLines(m_sim.transcriptPath());
        qsizetype at = 0;
        for (const QByteArray& want : expected) {
            while (at < lines.size() && lines[at] != want)
                ++at;
            if (at == lines.size())
                return ::testing::AssertionFailure()
                    << "missing or out of order: " << want.toStdString()
                    << "\nsent: " << QByteArrayList(lines).join(" | ").toStdString();
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    int countSent(const QByteArray& line) { return int(programLines(m_sim.transcriptPath()).count(line)); }

    fxsimtest::Sim m_sim;
    testsupport::DataFolder m_folder;
    std::unique_ptr<TMainF> m_window;
    QStringList m_messages;
    int m_com = 0;
};
