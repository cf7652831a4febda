// The link of the main window over real pseudo-terminals and a loopback server: the Port menu,
// line options, status texts and lights, breaks, the byte sender, lost ports and the exit's baud restore.
#include "../support/TestSupport.h"
#include "main/LineLight.h"
#include "main/Main.h"
#include "platform/PortMap.h"
#include "platform/SerialPort.h"
#include "setup/NewChangeIP.h"
#include "setup/Setup.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/ioctl.h>

namespace {

using testsupport::DataFolder;
using testsupport::PtyPair;
using namespace std::chrono_literals;

const QByteArray LoopbackIni = "[Connections]\r\nCurrent=1,0\r\n"
                               "Connection1Settings=9,0,0,8,0,1,1,0,0,0\r\n"
                               "Connection1Name=Test loopback (127.0.0.1:9)\r\n"
                               "Connection1IP=127.0.0.1\r\n";

// The slave's line settings as its master sees them. The pty driver keeps 8 data bits and clears
// PARENB, but shows which parity was asked for through PARODD and CMSPAR.
enum ParitySeen { NoneOrEven = 0, Odd = PARODD, Mark = PARODD | CMSPAR, Space = CMSPAR };

struct LineSeen {
    unsigned speed = 0;
    bool twoStopBits = false;
    unsigned parity = 0;
};

LineSeen lineOf(const PtyPair& pty)
{
    struct termios2 t { };
    LineSeen seen;
    if (ioctl(pty.master(), TCGETS2, &t) == 0) {
        seen.speed = t.c_ospeed;
        seen.twoStopBits = (t.c_cflag & CSTOPB) != 0;
        seen.parity = t.c_cflag & (PARODD | CMSPAR);
    }
    return seen;
}

void waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

ConnectStruct entry(int port, const QString& name, bool present)
{
    ConnectStruct e;
    e.PortPresent = present;
    e.Port = port;
    e.DataBits = 8;
    e.DTREnable = e.RTSEnable = true;
    e.DisplayName = name;
    return e;
}

ConnectStruct serialEntry(int com, const QString& name, bool present, uint32_t baud = 19200)
{
    ConnectStruct e = entry(com, name, present);
    e.BaudRate = baud;
    return e;
}

ConnectStruct ipEntry(const QString& address, int port, const QString& name)
{
    ConnectStruct e = entry(port, name, true);
    e.IPAddress = address;
    return e;
}

// Fixture that builds the main window over a fresh data folder. Every test calls start() first,
// then useTable() to apply its own table. TearDown destroys the window so each test begins with no
// open port or socket.
class MainLinkTest : public ::testing::Test {
protected:
    // The window over a data folder whose only entry is a loopback port nobody serves; the ports
    // listed are what the port scans see as present.
    void start(const QList<const PtyPair*>& ports = {})
    {
        // The ports are published before the window is constructed, so the window is created with
        // these ptys already visible to its scans.
        setPorts(ports);
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedIni(LoopbackIni);
        m_window = std::make_unique<TMainF>();
        // The global MainF is pointed at this window for code that reaches the window through it.
        // TearDown nulls it once the window is gone, so no test sees a dangling pointer.
        MainF = m_window.get();
        // Errors are collected here instead of being shown. Tests can then count them (one report
        // for a held port) and print them when an open fails.
        m_window->setErrorReport([this](const QString& text) { m_errors << text; });
    }

    // Joins the slave paths with ':' into the environment variable the scans read. Passing an
    // empty list hides every pty, which is how the lost-port tests make a port vanish from the
    // scans.
    void setPorts(const QList<const PtyPair*>& ports)
    {
        QStringList paths;
        for (const PtyPair* p : ports)
            paths << p->slavePath();
        qputenv("CORVANITE_EXTRA_PORTS", paths.join(':').toLocal8Bit());
    }

    void TearDown() override
    {
        // The window is destroyed before MainF is cleared and before the variable is unset, so its
        // teardown still finds both.
        m_window.reset();
        MainF = nullptr;
        qunsetenv("CORVANITE_EXTRA_PORTS");
    }

    // Replaces the table and applies it.
    void useTable(const std::vector<ConnectStruct>& entries, int current)
    {
        // Each slot keeps the QAction it had before being overwritten, because the menu items
        // belong to the window and a plain copy would drop the pointer. Slots past the given
        // entries become free ConnectStruct defaults.
        for (int i = 0; i < MaxConnections; ++i) {
            QAction* item = ::Setup.ConnectionTable[i].MenuItem;
            ::Setup.ConnectionTable[i] = i < int(entries.size()) ? entries[size_t(i)] : ConnectStruct {};
            ::Setup.ConnectionTable[i].MenuItem = item;
        }
        ::Setup.ConnectionCount = int(entries.size());
        ::Setup.CurrentConnection = current;
        // Applying the table rebuilds or updates the Port menu and opens the current entry's link.
        // Every test inspects that result.
        m_window->UpdateComPortSelection();
    }

    // Maps a pty's slave path to the COM number the window uses. Tests assert it is above 0 before
    // relying on it.
    static int comOf(const PtyPair& pty) { return PortMap::shared().comNumberFor(pty.slavePath()); }

    // The Port menu as the user sees it: visible captions, "-" for a separator, "*" before the checked one.
    QStringList portMenu() const
    {
        QStringList out;
        for (QAction* a : m_window->PortMenu->actions()) {
            if (!a->isVisible())
                continue;
            out << (a->isSeparator() ? QString("-") : (a->isChecked() ? "*" : "") + a->text());
        }
        return out;
    }

    QString status() const { return m_window->LinkedToStatusBar->text(); }

    // Looks up window actions by objectName, such as "Baud300", "IPSelect3" or "NewIPMenu".
    QAction* item(const char* name) const { return m_window->findChild<QAction*>(name); }

    // An item the user can choose: enabled itself and in every submenu that holds it.
    static bool usable(QAction* a)
    {
        // An item can be enabled while its submenu is greyed, which still makes it unreachable. So
        // each menu holding the item is checked as well, which is how the greyed line options of
        // an IP link are detected.
        if (!a->isEnabled())
            return false;
        for (QObject* o : a->associatedObjects())
            if (auto* menu = qobject_cast<QMenu*>(o); menu && !menu->menuAction()->isEnabled())
                return false;
        return true;
    }

    DataFolder m_folder;
    std::unique_ptr<TMainF> m_window;
    QStringList m_errors;
};

// Display name of the loopback entry in the tables below. It follows the "Name (address:port)"
// form the change/add dialog produces.
const QString Loop = "Loop (127.0.0.1:9)";
// The built-in entry's name, known once the settings unit is initialised.
QString BuiltIn()
{
    return BuiltInServerEntryName;
}

// One Port menu case: the table, which slot is current, and the visible captions expected after
// the first build.
struct PortMenuCase {
    const char* name;
    std::vector<ConnectStruct> entries;
    int current;
    QStringList menu;
};

class PortMenuTest : public MainLinkTest, public ::testing::WithParamInterface<PortMenuCase> { };

TEST_P(PortMenuTest, FirstBuildListsComItemsThenSortedIPItems)
{
    const PortMenuCase& c = GetParam();
    start();
    useTable(c.entries, c.current);
    EXPECT_EQ(portMenu(), c.menu) << c.name;
}

// Worked cases. With current=3 the star falls on the Loop entry. In the sorted case slot 0 is
// "b-site", so it gets the star, while the built-in entry comes first and "A-site" precedes
// "b-site" despite the case difference. In the duplicate-name case slot 1 is current but has no
// item, so nothing is starred. With no IP entry and no present COM port, neither a separator nor
// the change/add item appears.
INSTANTIATE_TEST_SUITE_P(Tables, PortMenuTest,
    ::testing::Values(PortMenuCase { "empty table", {}, 0, {} },
        PortMenuCase { "built-in entry and two COM ports",
            { ipEntry("192.168.4.1", 3333, BuiltIn()), serialEntry(200, "COM200 (a)", true),
                serialEntry(201, "COM201 (b)", true), ipEntry("127.0.0.1", 9, Loop) },
            3, { "COM200 (a)", "COM201 (b)", "-", BuiltIn(), "*" + Loop, "&Change/Add IP Connection..." } },
        PortMenuCase { "case-insensitive order, built-in first",
            { ipEntry("127.0.0.2", 9, "b-site"), ipEntry("127.0.0.3", 9, "A-site"),
                ipEntry("192.168.4.1", 3333, BuiltIn()) },
            0, { "-", BuiltIn(), "A-site", "*b-site", "&Change/Add IP Connection..." } },
        PortMenuCase { "two IP entries with one name: only the first gets an item",
            { ipEntry("127.0.0.2", 9, "Same"), ipEntry("127.0.0.3", 9, "Same") }, 1,
            { "-", "Same", "&Change/Add IP Connection..." } },
        PortMenuCase { "absent COM ports and no IP entry: neither separator nor IP item",
            { serialEntry(200, "COM200 (a)", false), serialEntry(201, "COM201 (b)", false) }, 0, {} }));

// With no link every line option is both enabled and unchecked. The IP link test below shows the
// opposite: options checked but greyed.
TEST_F(MainLinkTest, EmptyTableLeavesNoLinkAllMarksOffAndOptionsEnabled)
{
    start();
    useTable({}, 0);
    EXPECT_EQ(status(), "(Unconnected)");
    EXPECT_EQ(m_window->LinkDescriptor, "(Unconnected)");
    EXPECT_TRUE(m_window->NoPortSelected);
    // BaudMenu mixes direct items with submenus of other options. Submenus are checked for being
    // enabled, and their items for carrying no mark.
    for (QAction* a : m_window->BaudMenu->actions()) {
        if (QMenu* sub = a->menu()) {
            EXPECT_TRUE(a->isEnabled()) << sub->objectName().toStdString();
            for (QAction* s : sub->actions())
                EXPECT_FALSE(s->isChecked()) << s->objectName().toStdString();
        } else {
            EXPECT_FALSE(a->isChecked()) << a->objectName().toStdString();
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        }
    }
}

TEST_F(MainLinkTest, LaterItemsLandBelowTheComItemsAndAboveChangeAdd)
{
    start();
    std::vector<ConnectStruct> table
        = { serialEntry(200, "COM200 (a)", true), ipEntry("127.0.0.1", 9, Loop) };
    useTable(table, 1);
    ASSERT_EQ(portMenu(), QStringList({ "COM200 (a)", "-", "*" + Loop, "&Change/Add IP Connection..." }));

    // A port plugged in after the menu was built.
    ::Setup.ConnectionTable[2] = serialEntry(201, "COM201 (b)", true);
    ::Setup.ConnectionCount = 3;
    // A port added after the first build is inserted right after the existing COM items, above the
    // separator.
    m_window->UpdateComPortSelection();
    EXPECT_EQ(portMenu(),
        QStringList({ "COM200 (a)", "COM201 (b)", "-", "*" + Loop, "&Change/Add IP Connection..." }));

    // An IP entry added afterwards, whose name sorts first.
    ::Setup.ConnectionTable[3] = ipEntry("127.0.0.2", 9, "AAA");
    ::Setup.ConnectionCount = 4;
    // A later IP item is appended after the existing IP items rather than sorted in. "AAA"
    // therefore lands below Loop, although a first build would have placed it before Loop.
    m_window->UpdateComPortSelection();
    EXPECT_EQ(portMenu(),
        QStringList({ "COM200 (a)", "COM201 (b)", "-", "*" + Loop, "AAA", "&Change/Add IP Connection..." }));
    // Items are named PortSelect<n> or IPSelect<n> after their table slot, and data() holds that
    // slot number. The change/add item holds -1, so its handler can tell it from any slot.
    EXPECT_EQ(item("IPSelect3"), ::Setup.ConnectionTable[3].MenuItem);
    EXPECT_EQ(item("IPSelect3")->data().toInt(), 3);
    EXPECT_EQ(item("NewIPMenu")->data().toInt(), -1);
    EXPECT_EQ(item("PortSelect2")->data().toInt(), 2);

    // A port that goes away hides its item; it comes back in its place.
    ::Setup.ConnectionTable[0].PortPresent = false;
    // An absent port's item is hidden, not deleted. When the port is present again, the same item
    // reappears in its old place at the top.
    m_window->UpdateComPortSelection();
    EXPECT_EQ(portMenu().first(), "COM201 (b)");
    ::Setup.ConnectionTable[0].PortPresent = true;
    m_window->UpdateComPortSelection();
    EXPECT_EQ(portMenu().first(), "COM200 (a)");
}

struct LineCase {
    const char* item;
    unsigned speed;
    bool twoStopBits;
    unsigned parity;
    const char* status;
};

TEST_F(MainLinkTest, LineOptionsReachTheOpenPortWhichStaysOpen)
{
    PtyPair pty;
    start({ &pty });
    const int com = comOf(pty);
    ASSERT_GT(com, 0);
    useTable({ serialEntry(com, "pty", true, 19200) }, 0);
    ASSERT_TRUE(m_window->SerialPortOpened) << m_errors.join('\n').toStdString();
    ASSERT_TRUE(m_window->DCom->isOpen());
    // Status format: the port prefix followed by rate, parity letter, data bits and stop bits, for
    // example " COMn: 19200,N,8,1".
    const QString prefix = QString(" COM%1: ").arg(com);
    EXPECT_EQ(status(), prefix + "19200,N,8,1");
    EXPECT_EQ(lineOf(pty).speed, 19200u);

    // The cases run in order and each keeps the earlier choices, so the rate stays 921600 from the
    // third case on. StopBits15 reads back as two stop bits because CSTOPB has only two states,
    // while the status shows "1.5". Even parity reads as NoneOrEven because PARODD and CMSPAR are
    // both clear. WordLen7Bit leaves the pty's bits unchanged but changes the status to 7.
    const LineCase cases[] = {
        { "Baud300", 300, false, NoneOrEven, "300,N,8,1" },
        { "Baud28800", 28800, false, NoneOrEven, "28800,N,8,1" },
        { "Baud921600", 921600, false, NoneOrEven, "921600,N,8,1" },
        { "StopBits2", 921600, true, NoneOrEven, "921600,N,8,2" },
        { "StopBits15", 921600, true, NoneOrEven, "921600,N,8,1.5" },
        { "ParityOdd", 921600, true, Odd, "921600,O,8,1.5" },
        { "ParityMark", 921600, true, Mark, "921600,M,8,1.5" },
        { "ParitySpace", 921600, true, Space, "921600,S,8,1.5" },
        { "WordLen7Bit", 921600, true, Space, "921600,S,7,1.5" },
        { "StopBits1", 921600, false, Space, "921600,S,7,1" },
        { "ParityEven", 921600, false, NoneOrEven, "921600,E,7,1" },
        { "Baud4Mbps", 4000000, false, NoneOrEven, "4000000,E,7,1" },
    };
    for (const LineCase& c : cases) {
        QAction* a = item(c.item);
        ASSERT_NE(a, nullptr) << c.item;
        // trigger() runs the handler straight away, so the pty can be read back immediately
        // afterwards without pumping events.
        a->trigger();
        const LineSeen seen = lineOf(pty);
        EXPECT_EQ(seen.speed, c.speed) << c.item;
        EXPECT_EQ(seen.twoStopBits, c.twoStopBits) << c.item;
        EXPECT_EQ(seen.parity, c.parity) << c.item;
        EXPECT_EQ(status(), prefix + c.status) << c.item;
        EXPECT_TRUE(a->isChecked()) << c.item << " should carry the mark";
        EXPECT_TRUE(m_window->DCom->isOpen()) << c.item << " should keep the port open";
    }
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
    // The choices went into the entry, which the settings file stores at exit.
    const ConnectStruct& e = ::Setup.ConnectionTable[0];
    EXPECT_EQ(e.BaudRate, 4000000u);
    EXPECT_EQ(e.Parity, int(paEven));
    EXPECT_EQ(e.DataBits, 7);
    EXPECT_EQ(e.StopBits, int(sbOne));
}

TEST_F(MainLinkTest, ALineSettingThePortCannotTakeIsRefusedAndTheEntryFollowsTheLine)
{
    PtyPair pty;
    start({ &pty });
    useTable({ serialEntry(comOf(pty), "pty", true, 19200) }, 0);
    ASSERT_TRUE(m_window->SerialPortOpened);
    // The pty refuses 4 data bits. The marks and the entry fall back to the 8 bits the line runs,
    // the status bar reports the refusal, and the port is not closed.
    item("WordLen4Bit")->trigger();
    EXPECT_EQ(::Setup.ConnectionTable[0].DataBits, 8) << "the line cannot run 4 data bits; the entry keeps 8";
    EXPECT_TRUE(item("WordLen8Bit")->isChecked());
    EXPECT_FALSE(item("WordLen4Bit")->isChecked());
    EXPECT_FALSE(m_window->StatusBar->currentMessage().isEmpty())
        << "the refusal should be told in the status bar";
    EXPECT_TRUE(m_window->DCom->isOpen());

    // An entry that asks for 4 data bits from the start: another option still takes effect.
    ConnectStruct four = serialEntry(comOf(pty), "pty", true, 19200);
    four.DataBits = 4;
    useTable({ four }, 0);
    item("Baud9600")->trigger();
    EXPECT_EQ(::Setup.ConnectionTable[0].BaudRate, 9600u) << "an unrelated refusal must not undo the rate";
    EXPECT_EQ(lineOf(pty).speed, 9600u);
    EXPECT_EQ(::Setup.ConnectionTable[0].DataBits, 8) << "the entry follows what the line runs";
}

TEST_F(MainLinkTest, PickingAnotherComItemMovesTheLinkThereWithAllItsSettings)
{
    PtyPair a, b;
    start({ &a, &b });
    ConnectStruct second = serialEntry(comOf(b), "b", true, 57600);
    second.StopBits = sbTwo;
    useTable({ serialEntry(comOf(a), "a", true, 9600), second }, 0);
    ASSERT_TRUE(m_window->DCom->isOpen());
    EXPECT_EQ(lineOf(a).speed, 9600u);

    ::Setup.ConnectionTable[1].MenuItem->trigger();
    EXPECT_EQ(::Setup.CurrentConnection, 1);
    EXPECT_EQ(m_window->DCom->deviceNode(), b.slavePath());
    const LineSeen seen = lineOf(b);
    EXPECT_EQ(seen.speed, 57600u);
    EXPECT_TRUE(seen.twoStopBits);
    EXPECT_EQ(portMenu(), QStringList({ "a", "*b" }));

    // After the switch, writes reach only the newly chosen port. The old pty is checked for
    // silence over a short quiet window.
    m_window->PutString("AT\r");
    EXPECT_EQ(b.read(3, 2000ms), QByteArray("AT\r"));
    EXPECT_TRUE(a.readUntilQuiet(100ms, 500ms).isEmpty()) << "the old port should get nothing";
}

TEST_F(MainLinkTest, BytesOutAreSentOnTheSerialLineAndLoggedAsSent)
{
    PtyPair pty;
    start({ &pty });
    useTable({ serialEntry(comOf(pty), "pty", true, 115200) }, 0);
    ASSERT_TRUE(m_window->SerialPortOpened);
    m_window->PutString("A\xE9");
    // 0x100 | 'z' is 0x17A. Only the low byte, 0x7A ('z'), is expected on the line.
    m_window->PutChar(0x100 | 'z'); // only the low eight bits go out
    EXPECT_EQ(pty.read(3, 2000ms), QByteArray("A\xE9z"));
    m_window->SendBreak1Click();
    m_window->PutChar('!');
    EXPECT_EQ(pty.read(1, 2000ms), QByteArray("!")) << "the line should work after a break";

    m_window->sessionLog().flush();
    const QByteArray log = testsupport::readFile(m_window->SessionLogPath);
    // The log marks sent bytes with "> " and shows the non-ASCII 0xE9 as "[E9]", while 'A', 'z'
    // and '!' stay as characters. The expected run has nothing between "z" and "!", so the break
    // adds nothing there.
    EXPECT_TRUE(log.contains("> A[E9]z!")) << log.constData();
    // A pseudo-terminal has no modem lines: the lights stay off.
    EXPECT_FALSE(m_window->DCDLight->isOn());
    EXPECT_FALSE(m_window->CTSLight->isOn());
    EXPECT_FALSE(m_window->DSRLight->isOn());
}

TEST_F(MainLinkTest, IPLinkShowsItsTextGreysTheLineOptionsAndLightsFollowTheConnection)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    start();
    useTable({ ipEntry("127.0.0.1", port, "Peer") }, 0);
    EXPECT_EQ(status(), QString(" IP=127.0.0.1:%1").arg(port));
    EXPECT_TRUE(m_window->IPConnection);
    // An IP link shows a fixed set of line options as checked but unusable: 460800 baud, 8 bits,
    // no parity, one stop bit, DTR and RTS. ZModem transfers are disabled.
    for (const char* name :
        { "Baud460800", "WordLen8Bit", "ParityNone", "StopBits1", "DTREnable1", "RTSEnable1" }) {
        EXPECT_TRUE(item(name)->isChecked()) << name;
        EXPECT_FALSE(usable(item(name))) << name;
    }
    EXPECT_FALSE(item("Baud115200")->isChecked());
    EXPECT_FALSE(m_window->DownloadZModem->isEnabled());
    EXPECT_FALSE(m_window->UploadZModem->isEnabled());

    // The connection is accepted before waiting for TCPConnected, because the lights only turn on
    // once the socket is connected.
    ASSERT_TRUE(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    waitFor([&] { return m_window->TCPConnected; });
    EXPECT_TRUE(m_window->DCDLight->isOn());
    EXPECT_TRUE(m_window->CTSLight->isOn());
    EXPECT_TRUE(m_window->DSRLight->isOn());

    // The bytes go out unchanged, including 0xE9, and the peer collects them until all three have
    // arrived.
    m_window->PutString("hi\xE9");
    QByteArray got;
    waitFor([&] {
        peer->waitForReadyRead(10);
        got += peer->readAll();
        return got.size() >= 3;
    });
    EXPECT_EQ(got, QByteArray("hi\xE9"));

    // A break on an IP link does nothing and leaves the link as it is.
    m_window->SendBreak1sec1Click();
    EXPECT_TRUE(m_window->TCPConnected);

    // Closing the peer drops TCPConnected, and DCD turns off again.
    peer->close();
    waitFor([&] { return !m_window->TCPConnected; });
    EXPECT_FALSE(m_window->DCDLight->isOn());
}

TEST_F(MainLinkTest, ChangeAddShowsTheIPLinkDialogAndAppliesWhatItLinked)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    start();
    TNewChangeIPF dialog(m_window.get());
    useTable({ ipEntry("127.0.0.1", 9, Loop) }, 0);

    // The user types a new link and presses "Apply && Link!".
    QTimer::singleShot(0, &dialog, [&] {
        dialog.IPAndPortCombo->setEditText(QString("Peer 127.0.0.1:%1").arg(port));
        dialog.LinkButtonClick();
    });
    item("NewIPMenu")->trigger();

    const QString name = QString("Peer (127.0.0.1:%1)").arg(port);
    EXPECT_EQ(::Setup.CurrentConnection, 1);
    EXPECT_EQ(status(), QString(" IP=127.0.0.1:%1").arg(port));
    EXPECT_EQ(portMenu(), QStringList({ "-", Loop, "*" + name, "&Change/Add IP Connection..." }));
    EXPECT_TRUE(server.waitForNewConnection(5000)) << "the program should connect to the linked entry";
}

struct FailedConnectCase {
    const char* address;
};

class FailedConnectTest : public MainLinkTest, public ::testing::WithParamInterface<FailedConnectCase> { };

// A connect that cannot even start shows " FAILED=address:port" instead of the " IP=" text.
// LinkDescriptor carries the same string, and DCD stays off.
TEST_P(FailedConnectTest, AConnectThatCannotStartShowsFailed)
{
    start();
    useTable({ ipEntry(GetParam().address, 3333, "Bad") }, 0);
    EXPECT_EQ(status(), QString(" FAILED=%1:3333").arg(GetParam().address));
    EXPECT_EQ(m_window->LinkDescriptor, status());
    EXPECT_FALSE(m_window->DCDLight->isOn());
}

// Addresses that never reach the network: not an address, and one outside loopback (refused here).
INSTANTIATE_TEST_SUITE_P(Addresses, FailedConnectTest,
    ::testing::Values(
        FailedConnectCase { "999.1.1.1" }, FailedConnectCase { "abc" }, FailedConnectCase { "10.0.0.1" }));

TEST_F(MainLinkTest, BytesThatCannotBeSentAreNotLogged)
{
    start();
    // A loopback port that refuses: the log is open, the socket never connects.
    useTable({ ipEntry("127.0.0.1", 9, "Nobody") }, 0);
    ASSERT_TRUE(m_window->sessionLog().isOpen());
    // Only bytes actually written to the socket are logged, so nothing sent before the refused
    // connect may appear as sent.
    m_window->PutString("lost");
    m_window->sessionLog().flush();
    const QByteArray log = testsupport::readFile(m_window->SessionLogPath);
    EXPECT_FALSE(log.contains("lost")) << "bytes that never left were logged as sent:\n" << log.constData();
}

TEST_F(MainLinkTest, AFreeSlotAsCurrentEntryIsTreatedAsAnAbsentPort)
{
    PtyPair pty;
    start({ &pty });
    ConnectStruct freed; // a deleted IP entry: no address, baud 0, its old TCP port kept
    freed.PortPresent = true;
    freed.Port = 3333;
    // The freed slot is marked present and keeps a port but has no address and baud 0. As the
    // current entry it is passed over, and the link moves to slot 1, the first present serial
    // entry. The freed slot itself is left untouched.
    useTable({ freed, serialEntry(comOf(pty), "pty", true, 38400) }, 0);
    EXPECT_EQ(::Setup.CurrentConnection, 1);
    EXPECT_TRUE(m_window->SerialPortOpened);
    EXPECT_EQ(m_window->DCom->deviceNode(), pty.slavePath());
    EXPECT_EQ(::Setup.ConnectionTable[0].BaudRate, 0u) << "the free slot stays free";

    // Without any present serial entry there is no link at all.
    useTable({ freed }, 0);
    EXPECT_TRUE(m_window->NoPortSelected);
    EXPECT_EQ(status(), "(Unconnected)");
    EXPECT_FALSE(m_window->DCom->isOpen());
}

TEST_F(MainLinkTest, AVanishedPortFallsBackToTheFirstPresentSerialEntry)
{
    PtyPair first;
    auto vanishing = std::make_unique<PtyPair>();
    start({ &first, vanishing.get() });
    // The COM number is taken while the pty still exists, since comOf needs its slave path.
    const int gone = comOf(*vanishing);
    useTable({ ipEntry("127.0.0.1", 9, Loop), serialEntry(comOf(first), "first", true, 9600),
                 serialEntry(gone, "vanishing", true, 921600) },
        2);
    ASSERT_TRUE(m_window->SerialPortOpened);
    // The device tab runs a transfer at the logger's maximum rate.
    m_window->show();
    // A running transfer on the device tab is simulated here, so the fallback has state to undo:
    // the tab shown, the timer, the active flag and a saved normal rate.
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    m_window->FerroxTimer->start();
    m_window->TransferActive = true;
    m_window->SavedBaudRate = 115200;

    // The port is hidden from the scans and its device destroyed. Then the device-change handler
    // is called directly, as a notification would.
    setPorts({ &first });
    vanishing.reset();
    m_window->WMDeviceChange();

    EXPECT_EQ(::Setup.CurrentConnection, 1);
    EXPECT_EQ(m_window->DCom->deviceNode(), first.slavePath());
    EXPECT_EQ(status(), QString(" COM%1: 9600,N,8,1").arg(comOf(first)));
    // Slot 2 ran at 921600 with 115200 saved. The fallback writes 115200 back into the lost entry
    // and clears SavedBaudRate, so the settings keep the normal rate.
    EXPECT_EQ(::Setup.ConnectionTable[2].BaudRate, 115200u)
        << "the saved normal rate goes back into the lost entry";
    EXPECT_EQ(m_window->SavedBaudRate, 0);
    EXPECT_FALSE(m_window->TransferActive);
    EXPECT_FALSE(m_window->FerroxTimer->isActive());
    // The transfer is ended, the timer stopped, and the terminal tab brought back.
    EXPECT_EQ(m_window->MainTabControl->currentWidget(), m_window->TerminalTabSheet);
    // The scan names the port's entry after its device.
    EXPECT_EQ(portMenu(),
        QStringList(
            { "*" + ::Setup.ConnectionTable[1].DisplayName, "-", Loop, "&Change/Add IP Connection..." }));
}

TEST_F(MainLinkTest, AnUnpluggedLastPortIsNoticedAndLeavesNoLink)
{
    auto vanishing = std::make_unique<PtyPair>();
    start({ vanishing.get() });
    useTable({ serialEntry(comOf(*vanishing), "only", true) }, 0);
    ASSERT_TRUE(m_window->SerialPortOpened);
    setPorts({});
    vanishing.reset();
    // Nobody tells the window: the hang-up of the open port and the port watch notice it.
    waitFor([&] { return m_window->NoPortSelected; }, 5000);
    EXPECT_TRUE(m_window->NoPortSelected);
    EXPECT_EQ(status(), "(Unconnected)");
    EXPECT_FALSE(m_window->DCom->isOpen());
}

TEST_F(MainLinkTest, APortThatCannotBeOpenedIsReportedAndTriedAgainLater)
{
    PtyPair pty;
    start({ &pty });
    const int com = comOf(pty);
    // Another program holds the port.
    SerialPort holder;
    holder.setDeviceNode(pty.slavePath());
    ASSERT_TRUE(holder.open());
    useTable({ serialEntry(com, "held", true, 19200) }, 0);
    EXPECT_FALSE(m_window->SerialPortOpened);
    // The status still shows the entry's settings even though the port is not open.
    EXPECT_EQ(status(), QString(" COM%1: 19200,N,8,1").arg(com));
    waitFor([&] { return !m_errors.isEmpty(); }, 2000);
    // The open error must be reported exactly once, even though the window will try the port
    // again.
    EXPECT_EQ(m_errors.size(), 1) << "the open error should be reported once";

    holder.close();
    // Once the holder releases the port, applying the table again opens it.
    m_window->UpdateComPortSelection();
    EXPECT_TRUE(m_window->SerialPortOpened);
}

TEST_F(MainLinkTest, ASecondCloseDuringTheBaudRestoreIsLeftToTheFirst)
{
    PtyPair pty;
    start({ &pty });
    useTable({ serialEntry(comOf(pty), "pty", true, 921600) }, 0);
    m_window->show();
    m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    m_window->DeviceState = dsIdle;
    m_window->SavedBaudRate = 115200;
    int closings = 0;
    QObject::connect(m_window.get(), &TMainF::windowClosed, [&] { ++closings; });
    // Another close arrives while the first one waits for the logger.
    QTimer::singleShot(150, m_window.get(), [this] { m_window->close(); });

    m_window->close();
    QApplication::processEvents();

    // Only one "BAUD=115200\r" goes out and windowClosed fires once, so the second close did not
    // start another restore. The entry then holds the restored rate.
    EXPECT_EQ(pty.readUntilQuiet(100ms, 1000ms), QByteArray("BAUD=115200\r"));
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(::Setup.ConnectionTable[0].BaudRate, 115200u);
}

struct ExitRestoreCase {
    const char* name;
    bool ipLink;
    int deviceState;
    bool deviceTab;
    bool restores;
};

class ExitRestoreTest : public MainLinkTest, public ::testing::WithParamInterface<ExitRestoreCase> { };

// The restore happens only when the link is serial, the device tab is shown and the device state
// matches the first case. The window then sends "BAUD=115200\r", switches the line to 115200 and
// saves 115200 in the settings file. Otherwise nothing is sent and 921600 is saved.
TEST_P(ExitRestoreTest, ClosingAtTheMaximumRateSetsTheLoggerBackFirst)
{
    const ExitRestoreCase& c = GetParam();
    PtyPair pty;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    start({ &pty });
    const int com = comOf(pty);
    const int serverPort = server.serverPort();
    useTable({ serialEntry(com, "pty", true, 921600), ipEntry("127.0.0.1", serverPort, "Peer") },
        c.ipLink ? 1 : 0);
    m_window->show();
    QApplication::processEvents();
    if (c.deviceTab)
        m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    m_window->DeviceState = c.deviceState;
    m_window->SavedBaudRate = 115200;

    m_window->close();

    const QByteArray sent = pty.readUntilQuiet(100ms, 1000ms);
    const QByteArray ini = testsupport::readFile(m_folder.iniPath());
    // The entry's settings line begins with its COM number, followed by the baud rate. For COM 7
    // the restored form would read "Connection1Settings=7,115200,".
    const QByteArray settings = "Connection1Settings=" + QByteArray::number(com) + ",";
    if (c.restores) {
        EXPECT_EQ(sent, QByteArray("BAUD=115200\r")) << c.name;
        EXPECT_EQ(lineOf(pty).speed, 115200u) << c.name;
        EXPECT_TRUE(ini.contains(settings + "115200,")) << c.name << "\n" << ini.constData();
    } else {
        EXPECT_TRUE(sent.isEmpty()) << c.name << ": sent " << sent.constData();
        EXPECT_TRUE(ini.contains(settings + "921600,")) << c.name << "\n" << ini.constData();
    }
}

// Each case that does not restore differs from the first in exactly one condition: the IP entry is
// current, the device state has the other value, or the terminal tab stays shown.
INSTANTIATE_TEST_SUITE_P(Exits, ExitRestoreTest,
    ::testing::Values(ExitRestoreCase { "idle serial session on the device tab", false, 21, true, true },
        ExitRestoreCase { "IP link", true, 21, true, false },
        ExitRestoreCase { "session busy", false, 20, true, false },
        ExitRestoreCase { "terminal tab shown", false, 21, false, false }));

} // namespace
