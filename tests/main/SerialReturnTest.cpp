// A serial link whose device hangs up and comes back: the logger simulator closes its pseudo-terminal and
// publishes the same link again after a short or a longer gap, or it is killed and started again on the
// same link. Each time the window must let go of the old line and link again by itself: the terminal
// reaches the logger and the device tab links, with no restart and no error shown.
#include "../fxsim/SimHarness.h"
#include "../platform/LinkTestSupport.h"
#include "MainWindowFixture.h"
#include "device/DeviceSession.h"
#include "platform/SerialPort.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using fxsimtest::Sim;
using testsupport::ScopedEnv;

// How the device goes away, and where the program is when it does.
struct ReturnCase {
    const char* name;
    int gapMs; // the simulator's pty comes back after this long; 0: the simulator is killed and started again
    bool onDeviceTab; // the device tab is linked when the line goes
};

// A failing case names itself by what it shows.
void PrintTo(const ReturnCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialReturnTest : public MainWindowFixture, public ::testing::WithParamInterface<ReturnCase> {
protected:
    bool startSim(const QStringList& options)
    {
        QDir(m_sim.root()).mkpath("logs");
        testsupport::writeFile(m_sim.root() + "/a.txt", "alpha");
        QString error;
        const bool ok = m_sim.start(options, &error);
        if (!ok)
            ADD_FAILURE() << error.toStdString();
        return ok;
    }

    // The window, linked to the simulator's port as the user does it: by its item in the Port menu.
    bool startOnSimPort()
    {
        start();
        m_window->show();
        for (QAction* item : m_window->PortMenu->actions()) {
            if (item->objectName().startsWith("PortSelect") && item->text().contains(m_sim.linkPath())) {
                m_portItem = item;
                item->trigger();
            }
        }
        // Queued behind the window's own handling of the hang-up, so the count says the window has seen it.
        QObject::connect(
            m_window->DCom, &SerialPort::hangUp, m_window.get(), [this] { ++m_hangUps; },
            Qt::QueuedConnection);
        return m_portItem && m_window->SerialPortOpened;
    }

    bool serialLinkUp() const
    {
        return !m_window->NoPortSelected && !m_window->IPConnection && m_window->SerialPortOpened
            && m_window->DCom->isOpen() && m_portItem->isVisible() && m_portItem->isChecked();
    }

    bool deviceTabLinks()
    {
        m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
        const bool settled = waitUntil(
            [&] { return m_window->DeviceState == dsIdle || m_window->DeviceState == dsDead; }, 20s);
        return settled && m_window->DeviceState == dsIdle
            && m_window->LinkedToLabel->text() == "V1.06a 08/20/20";
    }

    // Typed bytes reach the logger and its answer reaches the terminal.
    bool terminalWorks(const QByteArray& command, const QString& answer)
    {
        m_window->MainTabControl->setCurrentWidget(m_window->TerminalTabSheet);
        m_window->PutString(command.constData());
        return waitUntil([&] { return m_window->TerminalAdv->toPlainText().contains(answer); }, 5s);
    }

    Sim m_sim;
    ScopedEnv m_onlyTestPorts { "CORVANITE_ONLY_EXTRA_PORTS", "1" };
    ScopedEnv m_ports { "CORVANITE_EXTRA_PORTS", m_sim.linkPath().toLocal8Bit() };
    QAction* m_portItem = nullptr;
    int m_hangUps = 0;
};

TEST_P(SerialReturnTest, TheLinkComesBackWithoutARestart)
{
    const ReturnCase& c = GetParam();
    const bool restart = c.gapMs == 0;
    QStringList options;
    if (!restart)
        options = { "--drop-at", "DIR=1", "--reappear-after", QString::number(c.gapMs) };
    ASSERT_TRUE(startSim(options));
    ASSERT_TRUE(startOnSimPort()) << c.name << ": " << m_errors.join("|").toStdString();
    const QString linkedStatus = m_window->LinkedToStatusBar->text();

    // The line goes: at the first DIR, sent from the device tab or typed, or with the simulator killed.
    if (c.onDeviceTab && !restart) {
        m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    } else if (c.onDeviceTab) {
        ASSERT_TRUE(deviceTabLinks()) << c.name;
    }
    if (restart) {
        ::kill(pid_t(m_sim.pid()), SIGKILL);
        m_sim.stop();
        ASSERT_TRUE(startSim({})) << c.name;
    } else if (!c.onDeviceTab) {
        m_window->PutString("DIR /\r");
    }
    ASSERT_TRUE(waitUntil([&] { return m_hangUps > 0; }, 10s)) << c.name << ": the hang-up was not seen";

    // Back by itself, on the same entry with its settings, and in use again.
    EXPECT_TRUE(waitUntil([&] { return serialLinkUp(); }, std::chrono::milliseconds(c.gapMs) + 5s))
        << c.name << ": status \"" << m_window->LinkedToStatusBar->text().toStdString() << "\"";
    EXPECT_EQ(m_window->LinkedToStatusBar->text(), linkedStatus) << c.name;
    EXPECT_TRUE(terminalWorks("DIR /logs\r", " Directory of /logs")) << c.name;
    EXPECT_TRUE(deviceTabLinks()) << c.name << ": state " << m_window->DeviceState;
    EXPECT_TRUE(m_errors.isEmpty()) << c.name << ": " << m_errors.join("|").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Gaps, SerialReturnTest,
    ::testing::Values(ReturnCase { "hang-up of 0.1 s at a typed command", 100, false },
        ReturnCase { "hang-up of 0.5 s while the device tab links", 500, true },
        ReturnCase { "hang-up of 3 s at a typed command", 3000, false },
        ReturnCase { "peer killed and started again on the terminal tab", 0, false },
        ReturnCase { "peer killed and started again while the device tab is linked", 0, true }));

} // namespace
