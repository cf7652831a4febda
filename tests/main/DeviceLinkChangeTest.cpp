// The device tab while its link changes under it: a Port or Baud menu choice with the tab shown ends
// the session on the old logger (its rate set back while the old port is open) and links the new one;
// a TCP link that the logger's server dropped is linked again when the tab is shown again. Two
// simulated loggers, one on a pseudo-terminal and one on a loopback TCP server, tell by their
// transcripts and their files which of them the program talked to.
#include "MainDeviceFixture.h"
#include "TransferWindowSupport.h"
#include "platform/SerialPort.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>

namespace {

using namespace std::chrono_literals;
using fxsimtest::Sim;

constexpr int SerialEntry = 0;
constexpr int NetworkEntry = 1;
const QString SerialLogger = "V1.07a 08/20/20";
const QString NetworkLogger = "V1.06a 08/20/20";

// How often the program sent `line` to the simulator `sim`.
int timesSent(const Sim& sim, const QByteArray& line)
{
    return int(programLines(sim.transcriptPath()).count(line));
}

// A serial logger (1.07a, file serial.txt) as entry 0 and a network logger (1.06a, file net.txt) as
// entry 1, each a simulator of its own.
class DeviceLinkChangeTest : public MainDeviceTest {
protected:
    bool startLoggers(const QStringList& networkOptions = {}, const QStringList& serialOptions = {})
    {
        testsupport::writeFile(m_serial.root() + "/serial.txt", "s");
        testsupport::writeFile(m_network.root() + "/net.txt", "n");
        QString error;
        if (!m_serial.start(QStringList { "--firmware", "107a" } + serialOptions, &error)
            || !m_network.start(networkOptions, &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        return true;
    }

    // The window with both entries, `current` the current one.
    void startWindowOn(int current, bool switchToMax)
    {
        qputenv("CORVANITE_EXTRA_PORTS", m_serial.linkPath().toLocal8Bit());
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(LoopbackIni);
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([this](const QString& text) { m_messages << text; });
        ConnectStruct serial;
        serial.PortPresent = true;
        serial.DataBits = 8;
        serial.DTREnable = serial.RTSEnable = true;
        serial.Port = PortMap::shared().comNumberFor(m_serial.linkPath());
        serial.BaudRate = 19200;
        serial.DisplayName = "serial logger";
        ConnectStruct network = serial;
        network.Port = m_network.tcpPort();
        network.BaudRate = 0;
        network.IPAddress = "127.0.0.1";
        network.DisplayName = "network logger";
        transferwindow::useOnlyEntry(serial);
        QAction* item = ::Setup.ConnectionTable[NetworkEntry].MenuItem;
        ::Setup.ConnectionTable[NetworkEntry] = network;
        ::Setup.ConnectionTable[NetworkEntry].MenuItem = item;
        ::Setup.ConnectionCount = 2;
        ::Setup.CurrentConnection = current;
        ::Setup.SwitchToMaxBaud = switchToMax;
        m_window->show();
        m_window->UpdateComPortSelection();
    }

    void showTab(QWidget* tab) { m_window->MainTabControl->setCurrentWidget(tab); }

    Sim& m_serial = m_sim; // the fixture's simulator is the serial logger
    Sim m_network;
};

// ---- A change of the link while the tab is shown ---------------------------------------------------

struct ChangeCase {
    const char* name;
    int startEntry;
    bool switchToMax;
    // The user's change(s) with the tab shown and the session idle.
    std::function<void(TMainF&, Sim& serial)> change;
    QString linked; // the logger shown afterwards
    QStringList files; // the listing shown afterwards
    bool serialRateRestored; // the serial logger was told to go back to 19200 and went
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkChangeTest : public DeviceLinkChangeTest, public ::testing::WithParamInterface<ChangeCase> {
public:
    static void pick(TMainF&, int entry) { ::Setup.ConnectionTable[entry].MenuItem->trigger(); }
};

TEST_P(LinkChangeTest, EndsTheSessionOnTheOldLinkAndLinksTheNewOne)
{
    const ChangeCase& c = GetParam();
    ASSERT_TRUE(startLoggers());
    startWindowOn(c.startEntry, c.switchToMax);
    showTab(m_window->FerroxPlusTabSheet);
    ASSERT_TRUE(idle()) << c.name << ": state " << m_window->DeviceState;
    if (c.switchToMax && c.startEntry == SerialEntry) {
        ASSERT_TRUE(m_serial.waitForTranscript("## rate 921600")) << c.name;
    }
    const int serialEnqs = timesSent(m_serial, "\x05");
    const int networkEnqs = timesSent(m_network, "\x05");

    c.change(*m_window, m_serial);

    ASSERT_TRUE(idle()) << c.name << ": state " << m_window->DeviceState << ", label "
                        << m_window->LinkedToLabel->text().toStdString();
    EXPECT_EQ(m_window->LinkedToLabel->text(), c.linked) << c.name;
    EXPECT_EQ(gridTexts(m_window->FX_FileGrid), c.files) << c.name;
    Sim& linked = c.linked == SerialLogger ? m_serial : m_network;
    EXPECT_GT(timesSent(linked, "\x05"), (&linked == &m_serial ? serialEnqs : networkEnqs))
        << c.name << ": the new link is asked who is there";
    if (c.serialRateRestored) {
        EXPECT_EQ(timesSent(m_serial, "BAUD=19200\r"), 1) << c.name;
        EXPECT_TRUE(m_serial.waitForTranscript("## rate 19200")) << c.name;
    }
    if (!m_window->IPConnection) {
        EXPECT_EQ(m_window->DCom->baudRate(), c.switchToMax ? 921600u : 19200u) << c.name;
    }
    EXPECT_EQ(::Setup.ConnectionTable[SerialEntry].BaudRate, 19200u) << c.name;
    EXPECT_TRUE(m_messages.isEmpty()) << c.name << ": " << m_messages.join("|").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Changes, LinkChangeTest,
    ::testing::Values(ChangeCase { "serial at the maximum rate to the network entry", SerialEntry, true,
                          [](TMainF& w, Sim&) { LinkChangeTest::pick(w, NetworkEntry); }, NetworkLogger,
                          { "net.txt" }, true },
        ChangeCase { "network entry to the serial entry", NetworkEntry, false,
            [](TMainF& w, Sim&) { LinkChangeTest::pick(w, SerialEntry); }, SerialLogger, { "serial.txt" },
            false },
        ChangeCase { "network entry to the serial entry that switches", NetworkEntry, true,
            [](TMainF& w, Sim&) { LinkChangeTest::pick(w, SerialEntry); }, SerialLogger, { "serial.txt" },
            false },
        ChangeCase { "serial: Baud 9600 and back to 19200", SerialEntry, false,
            [](TMainF& w, Sim& serial) {
                const int before = timesSent(serial, "\x05");
                w.BaudItems[5]->trigger();
                ASSERT_EQ(w.BaudItems[5]->data().toUInt(), 9600u);
                // The session asks at 9600, where the logger hears only noise.
                ASSERT_TRUE(waitFor([&] { return timesSent(serial, "\x05") > before; }, 5000));
                EXPECT_EQ(w.DCom->baudRate(), 9600u);
                w.BaudItems[6]->trigger();
            },
            SerialLogger, { "serial.txt" }, false }),
    testsupport::CaseName {});

// ---- A change of the link under a paste between the panes ------------------------------------------

TEST_F(DeviceLinkChangeTest, ACopyToTheComputerStoppedByAPortChangeSaysSoAndTheLoggerKeepsItsFile)
{
    // A file that takes seconds at the serial logger's line rate.
    const QByteArray big = QByteArray(40000, 'B');
    testsupport::writeFile(m_serial.root() + "/BIG.DAT", big);
    ASSERT_TRUE(startLoggers({}, { "--pace" }));
    startWindowOn(SerialEntry, false);
    showTab(m_window->FerroxPlusTabSheet);
    ASSERT_TRUE(idle());
    TMainF& w = *m_window;
    QTemporaryDir computer;
    ASSERT_TRUE(computer.isValid());
    ASSERT_TRUE(w.PC_SetFolder(computer.path()));
    w.FX_FileGrid->setCurrentCell(int(gridTexts(w.FX_FileGrid).indexOf("BIG.DAT")), 0);
    w.FX_FileCopyClick();
    ASSERT_EQ(w.FXFileCopyList, QList<QByteArray>({ "/BIG.DAT" }));
    w.PC_FilePasteMenuItemClick();
    ASSERT_TRUE(waitFor([&] { return w.TransferActive; }, 20000)) << "state " << w.DeviceState;

    LinkChangeTest::pick(w, NetworkEntry);

    ASSERT_TRUE(idle()) << "state " << w.DeviceState;
    EXPECT_EQ(w.LinkedToLabel->text(), NetworkLogger);
    ASSERT_EQ(m_messages.size(), 1) << m_messages.join("|").toStdString();
    EXPECT_TRUE(m_messages[0].contains("Copying the files from the Ferrox was stopped by the change of the link"))
        << m_messages[0].toStdString();
    EXPECT_TRUE(m_messages[0].contains("The Ferrox keeps its files as they were.")) << m_messages[0].toStdString();
    EXPECT_EQ(testsupport::readFile(m_serial.root() + "/BIG.DAT"), big);
    EXPECT_EQ(QDir(computer.path()).entryList(QDir::Files | QDir::Hidden), QStringList())
        << "no part of the file is left on the computer";
}

// ---- A dropped TCP link and the tab shown again ---------------------------------------------------

TEST_F(DeviceLinkChangeTest, ShowingTheTabAgainLinksADroppedTcpLinkAgainOnceAndSaysWhenItCannot)
{
    // The server drops the program at its first fetch.
    ASSERT_TRUE(startLoggers({ "--drop-at", "ULY=1" }));
    startWindowOn(NetworkEntry, false);
    showTab(m_window->FerroxPlusTabSheet);
    ASSERT_TRUE(idle());
    m_window->FX_FileGrid->setCurrentCell(0, 0);
    m_window->FX_ViewFile->trigger();
    ASSERT_TRUE(waitFor([&] { return m_window->DeviceState == dsDead; }, 20000));
    EXPECT_EQ(m_window->LinkedToLabel->text(), "No Ferrox Plus!");
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 2000));
    EXPECT_TRUE(m_messages[0].contains("To link again, show the Terminal tab and then the Ferrox Plus tab."))
        << m_messages[0].toStdString();

    // Shown again, the tab connects again and links.
    showTab(m_window->TerminalTabSheet);
    showTab(m_window->FerroxPlusTabSheet);
    ASSERT_TRUE(idle()) << "state " << m_window->DeviceState;
    EXPECT_EQ(m_window->LinkedToLabel->text(), NetworkLogger);
    EXPECT_EQ(testsupport::readFile(m_network.transcriptPath()).count("## client connected"), 2);

    // With the logger's server gone, showing the tab tries once and shows the failure.
    m_network.stop();
    ASSERT_TRUE(waitFor([&] { return !m_window->TCPConnected; }, 5000));
    showTab(m_window->TerminalTabSheet);
    showTab(m_window->FerroxPlusTabSheet);
    const QString failed = QString(" FAILED=127.0.0.1:%1").arg(m_network.tcpPort());
    EXPECT_TRUE(waitFor([&] { return m_window->LinkedToStatusBar->text() == failed; }, 5000))
        << m_window->LinkedToStatusBar->text().toStdString();
    showTab(m_window->TerminalTabSheet);
}

} // namespace
