// The COM-port scan: its merge into the connection table over given device-name lists, and the whole
// scan over socat pseudo-terminals listed as extra ports.
#include "setup/ComPorts.h"

#include "platform/PortMap.h"
#include "setup/Setup.h"

#include "../support/TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>

using namespace testsupport;

namespace {

// An entry as a test states it: kind (baud rate, address), port, name and presence.
struct Entry {
    int port;
    uint32_t baud;
    QString ip;
    QString name;
    bool present;
};

// Renders one entry as a single line, so a mismatched table shows as a readable list diff. Only
// port, baud rate, address, name and presence are compared; every other field is left out.
QString describe(const ConnectStruct& e)
{
    return QString("%1 %2 ip='%3' name='%4' %5")
        .arg(e.Port)
        .arg(e.BaudRate)
        .arg(e.IPAddress, e.DisplayName, e.PortPresent ? "present" : "absent");
}

// Only the first ConnectionCount slots count. Slots past the count are ignored even if they hold
// data.
QStringList describeTable()
{
    QStringList out;
    for (int i = 0; i < ::Setup.ConnectionCount; ++i)
        out << describe(::Setup.ConnectionTable[i]);
    return out;
}

// DataBits is set to 8 for every test entry. describe never prints it, so it matters only for
// entries loaded into the table.
ConnectStruct makeEntry(const Entry& e)
{
    ConnectStruct c;
    c.Port = e.port;
    c.BaudRate = e.baud;
    c.IPAddress = e.ip;
    c.DisplayName = e.name;
    c.PortPresent = e.present;
    c.DataBits = 8;
    return c;
}

QStringList describeEntries(const std::vector<Entry>& entries)
{
    QStringList out;
    for (const Entry& e : entries)
        out << describe(makeEntry(e));
    return out;
}

// Resets every slot, not only the counted ones, so nothing left from an earlier test can reappear
// when a scan appends. ClearComPortTables empties the per-port state, which is what decides
// whether a scanned port counts as new.
void resetSetup()
{
    for (ConnectStruct& e : ::Setup.ConnectionTable)
        e = ConnectStruct();
    ::Setup.ConnectionCount = 0;
    ::Setup.CurrentConnection = 0;
    ::Setup.FirstRun = false;
    ClearComPortTables();
}

// Appends after the current count with no bound check. Callers keep the total under
// MaxConnections.
void loadEntries(const std::vector<Entry>& entries)
{
    for (const Entry& e : entries)
        ::Setup.ConnectionTable[::Setup.ConnectionCount++] = makeEntry(e);
}

// An empty optional passes a null list, meaning no device list at all. In that case the scan
// changes nothing and returns false, leaving even FirstRun as it was (see the case "without a
// device list").
bool scan(const std::optional<QStringList>& names)
{
    return UpdateComPortsFromNames(names ? &*names : nullptr);
}

using Scan = std::optional<QStringList>;
const Scan NoDeviceList = std::nullopt;

// One scenario has several parts. The first are the starting table, the first-run flag and the
// device lists scanned in turn, each with its expected return. The rest are the table, current
// index and first-run flag expected after the last scan.
struct ScanCase {
    const char* what;
    std::vector<Entry> loaded;
    bool firstRun;
    std::vector<Scan> scans;
    std::vector<bool> results; // one per scan
    std::vector<Entry> expected;
    int current;
    bool firstRunAfter;
};

// A failing case names itself by what it shows.
void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.what;
}

// The network entry that sits in slot 0 in the first-run cases.
const QString Builtin = "Ferrox Plus-E Server (192.168.4.1:3333)";
// 120 characters, longer than the 97 the scan keeps of a description.
const QString LongDescription = QString(120, u'D');

// New entries land in ascending port order, whatever order the names arrive in. In the atoi case
// the names give COM11, 9, 4, 6, and the table expects 4, 6, 9, 11. In the first Bluetooth case
// COM5 is listed first but lands in slot 2 after COM3, and the expected current index 2 is that
// slot. In the long-name case, 494 x's plus "(COM3)" make 500 characters and are skipped, while
// 493 y's plus "(COM4)" make 499 and are read. No blank precedes "(COM", so that name row is
// empty. In "Odd (COMX)" the number reads as 0 and is ignored, so only COM2 is added.
const ScanCase ScanCases[] = {
    { "a new port becomes a serial entry named by its row", {}, false,
        { QStringList { "USB Serial Device (COM7)" } }, { true },
        { { 7, 19200, "", "COM7 (USB Serial Device)", true } }, 0, false },
    { "a name without a blank before (COM gives an empty row, which the entry takes",
        { { 12, 9600, "", "COM12 (Old)", false } }, false, { QStringList { "x(COM12)" } }, { true },
        { { 12, 9600, "", "", true } }, 0, false },
    { "(COM at the very start gives an empty row", {}, false, { QStringList { "(COM3) first" } }, { true },
        { { 3, 19200, "", "", true } }, 0, false },
    { "names without a port, and numbers outside 1 to 255, are ignored", {}, false,
        { QStringList { "HP LaserJet (LPT1)", "Disk drive", "", "Zero (COM0)", "Big (COM300)",
            "Negative (COM-5)", "Huge (COM99999999999)", "Wrapping (COM4294967297)", "Nothing (COM)" } },
        { false }, {}, 0, false },
    { "the number is read as atoi reads it", {}, false,
        { QStringList { "Trailing (COM11x)", "Spaced (COM 9)", "Signed (COM+4)", "Tab (COM\t6)" } }, { true },
        { { 4, 19200, "", "COM4 (Signed)", true }, { 6, 19200, "", "COM6 (Tab)", true },
            { 9, 19200, "", "COM9 (Spaced)", true }, { 11, 19200, "", "COM11 (Trailing)", true } },
        0, false },
    { "only the first (COM counts", {}, false, { QStringList { "Hub (COM2) (COM3)", "Odd (COMX) (COM5)" } },
        { true }, { { 2, 19200, "", "COM2 (Hub)", true } }, 0, false },
    { "two devices naming one port: the first wins", {}, false,
        { QStringList { "First (COM5)", "Second (COM5)" } }, { true },
        { { 5, 19200, "", "COM5 (First)", true } }, 0, false },
    { "a scan that finds what the last one found is no change", {}, false,
        { QStringList { "A (COM4)" }, QStringList { "A (COM4)" } }, { true, false },
        { { 4, 19200, "", "COM4 (A)", true } }, 0, false },
    { "a port whose name changed renames its entry", {}, false,
        { QStringList { "A (COM4)" }, QStringList { "B (COM4)" } }, { true, true },
        { { 4, 19200, "", "COM4 (B)", true } }, 0, false },
    { "an unplugged port's entry stays, absent, with its settings", { { 4, 115200, "", "COM4 (A)", false } },
        false, { QStringList { "A (COM4)" }, QStringList {} }, { true, true },
        { { 4, 115200, "", "COM4 (A)", false } }, 0, false },
    { "a port plugged back is present again with its settings", { { 4, 115200, "", "COM4 (A)", false } },
        false, { QStringList { "A (COM4)" }, QStringList {}, QStringList { "A (COM4)" } },
        { true, true, true }, { { 4, 115200, "", "COM4 (A)", true } }, 0, false },
    { "a loaded entry whose port is absent stays absent, which is no change",
        { { 9, 9600, "", "COM9 (X)", false } }, false, { QStringList {} }, { false },
        { { 9, 9600, "", "COM9 (X)", false } }, 0, false },
    { "an entry marked present whose port is not is a change by itself",
        { { 9, 9600, "", "COM9 (X)", true } }, false, { QStringList {} }, { true },
        { { 9, 9600, "", "COM9 (X)", false } }, 0, false },
    { "without a device list nothing changes, the first-run flag included",
        { { 0, 0, "192.168.4.1", Builtin, true } }, true, { NoDeviceList }, { false },
        { { 0, 0, "192.168.4.1", Builtin, true } }, 0, true },
    { "an IP entry or a free slot with the port's number is not the port's entry",
        { { 7, 0, "10.0.0.1", "Net", true }, { 7, 0, "", "", false } }, false,
        { QStringList { "USB (COM7)" } }, { true },
        { { 7, 0, "10.0.0.1", "Net", true }, { 7, 0, "", "", false }, { 7, 19200, "", "COM7 (USB)", true } },
        0, false },
    { "the description is cut to 97 characters and the row keeps all of them", {}, false,
        { QStringList { LongDescription + " (COM8)" } }, { true },
        { { 8, 19200, "", "COM8 (" + LongDescription.left(97) + ")", true } }, 0, false },
    { "a name longer than 499 characters is skipped; 499 fit", {}, false,
        { QStringList { QString(494, u'x') + "(COM3)", QString(493, u'y') + "(COM4)" } }, { true },
        { { 4, 19200, "", "", true } }, 0, false },
    { "characters above 255 are dropped before the name is read", {}, false,
        { QStringList { QString::fromUtf8("Gerät \u4E2D(COM6)") } }, { true },
        { { 6, 19200, "", QString::fromUtf8("COM6 (Gerät)"), true } }, 0, false },
    { "first run: the first port whose name lacks Bluetooth becomes current",
        { { 0, 0, "192.168.4.1", Builtin, true } }, true,
        { QStringList { "USB Serial (COM5)", "Standard Serial over Bluetooth link (COM3)" } }, { true },
        { { 0, 0, "192.168.4.1", Builtin, true },
            { 3, 19200, "", "COM3 (Standard Serial over Bluetooth link)", true },
            { 5, 19200, "", "COM5 (USB Serial)", true } },
        2, false },
    { "first run with only Bluetooth ports keeps the network entry current",
        { { 0, 0, "192.168.4.1", Builtin, true } }, true,
        { QStringList { "Bluetooth A (COM3)", "Bluetooth B (COM4)" } }, { true },
        { { 0, 0, "192.168.4.1", Builtin, true }, { 3, 19200, "", "COM3 (Bluetooth A)", true },
            { 4, 19200, "", "COM4 (Bluetooth B)", true } },
        0, false },
    { "first run: the word in lower case does not count", { { 0, 0, "192.168.4.1", Builtin, true } }, true,
        { QStringList { "bluetooth serial (COM3)" } }, { true },
        { { 0, 0, "192.168.4.1", Builtin, true }, { 3, 19200, "", "COM3 (bluetooth serial)", true } }, 1,
        false },
};

// resetSetup runs before every case, so neither the global Setup nor the port tables carry state
// from one case to the next.
class ComPortScan : public ::testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override { resetSetup(); }
};

TEST_P(ComPortScan, MergesTheNamesIntoTheConnectionTable)
{
    const ScanCase& c = GetParam();
    loadEntries(c.loaded);
    ::Setup.FirstRun = c.firstRun;
    // Checks the case table itself: a case whose scans and results differ in count would index
    // past results.
    ASSERT_EQ(c.scans.size(), c.results.size()) << c.what;
    for (size_t i = 0; i < c.scans.size(); ++i)
        EXPECT_EQ(scan(c.scans[i]), c.results[i]) << c.what << ": result of scan " << i + 1;
    EXPECT_EQ(describeTable(), describeEntries(c.expected)) << c.what;
    EXPECT_EQ(::Setup.CurrentConnection, c.current) << c.what;
    EXPECT_EQ(::Setup.FirstRun, c.firstRunAfter) << c.what;
    // The name rows of the present ports are what their entries were given.
    for (int i = 0; i < ::Setup.ConnectionCount; ++i) {
        const ConnectStruct& e = ::Setup.ConnectionTable[i];
        // Only present serial entries are checked against their name row, which is indexed by port
        // number. IP entries and absent ports are skipped.
        if (e.isSerial() && e.PortPresent) {
            EXPECT_EQ(CurrentComPortsFriendlyNames[e.Port], e.DisplayName)
                << c.what << ": row of COM" << e.Port;
        }
    }
}

// Instances are named Case0, Case1 and so on by index. PrintTo above supplies the case's
// description whenever gtest prints the parameter.
INSTANTIATE_TEST_SUITE_P(Cases, ComPortScan, ::testing::ValuesIn(ScanCases),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

class ComPortTable : public ::testing::Test {
protected:
    void SetUp() override { resetSetup(); }
};

TEST_F(ComPortTable, ANewPortsEntryHasTheDefaultLineSettings)
{
    // A slot left over from earlier contents must not leak into the new entry.
    ::Setup.ConnectionTable[0].ShowCharactersTyped = true;
    ::Setup.ConnectionTable[0].MaxBaudRate = 4000000;
    ::Setup.ConnectionTable[0].Parity = 2;
    // The scan writes into slot 0, which was dirtied just above. Each default below (19200 baud, 8
    // data bits, parity 0, DTR and RTS on, no maximum rate) shows that the slot was fully reset
    // rather than partly overwritten.
    ASSERT_TRUE(scan(QStringList { "USB Serial Device (COM7)" }));
    ASSERT_EQ(::Setup.ConnectionCount, 1);
    const ConnectStruct& e = ::Setup.ConnectionTable[0];
    EXPECT_TRUE(e.isSerial());
    EXPECT_EQ(e.Port, 7);
    EXPECT_EQ(e.BaudRate, 19200u);
    EXPECT_EQ(e.DataBits, 8);
    EXPECT_EQ(e.Parity, 0);
    EXPECT_EQ(e.StopBits, 0);
    EXPECT_TRUE(e.DTREnable);
    EXPECT_TRUE(e.RTSEnable);
    EXPECT_TRUE(e.PortPresent);
    EXPECT_EQ(e.MaxBaudRate, 0);
    EXPECT_EQ(e.MenuItem, nullptr);
    EXPECT_FALSE(e.ShowCharactersTyped || e.AddLFToSentCR || e.AddLFToReceivedCR);
}

TEST_F(ComPortTable, TheScanNeverFillsTheLastSlot)
{
    // MaxConnections - 2 loopback entries fill the table. The assert below pins this at 498, so
    // MaxConnections is 500 here.
    for (int i = 0; i < MaxConnections - 2; ++i)
        loadEntries({ { 1000 + i, 0, "127.0.0.1", "Loopback", true } });
    ASSERT_EQ(::Setup.ConnectionCount, 498);
    EXPECT_TRUE(scan(QStringList { "A (COM1)" }));
    // The scan adds COM1 as entry 499, which is MaxConnections - 1. A second new port then gets no
    // entry, yet the scan still returns true and marks COM2 present. The final check shows slot
    // 499 stays untouched.
    EXPECT_EQ(::Setup.ConnectionCount, 499) << "the 499th entry is still made";
    EXPECT_TRUE(scan(QStringList { "A (COM1)", "B (COM2)" }))
        << "a port that appeared is a change even without an entry";
    EXPECT_EQ(::Setup.ConnectionCount, 499);
    EXPECT_EQ(CurrentComPorts[2], cpPresent) << "the port is still marked present";
    EXPECT_TRUE(::Setup.ConnectionTable[MaxConnections - 1].IPAddress.isEmpty()
        && ::Setup.ConnectionTable[MaxConnections - 1].BaudRate == 0);
}

TEST_F(ComPortTable, ClearingTheTablesMakesEveryPortNewAgain)
{
    ASSERT_TRUE(scan(QStringList { "A (COM4)" }));
    // An identical second scan reports no change. After ClearComPortTables the same list counts as
    // a change again, but the port reuses its existing entry instead of adding a second one.
    ASSERT_FALSE(scan(QStringList { "A (COM4)" }));
    ClearComPortTables();
    EXPECT_EQ(CurrentComPorts[4], cpAbsent);
    EXPECT_TRUE(CurrentComPortsFriendlyNames[4].isEmpty());
    EXPECT_TRUE(scan(QStringList { "A (COM4)" }));
    EXPECT_EQ(::Setup.ConnectionCount, 1) << "the port found its old entry";
}

TEST_F(ComPortTable, APortWhoseLineHungUpIsGoneUntilAScanSeesItAgain)
{
    ASSERT_TRUE(scan(QStringList { "A (COM4)", "B (COM5)" }));
    ::Setup.ConnectionTable[0].BaudRate = 57600;

    // Its node is back (or never looked missing): the scan still takes it as plugged in again.
    EXPECT_TRUE(MarkComPortGone(4));
    EXPECT_EQ(CurrentComPorts[4], cpAbsent);
    EXPECT_FALSE(::Setup.ConnectionTable[0].PortPresent);
    EXPECT_TRUE(::Setup.ConnectionTable[1].PortPresent) << "only that port went";
    EXPECT_FALSE(MarkComPortGone(4)) << "already gone";
    // The same list now reports a change, since COM4 went from absent to present. The entry comes
    // back with the 57600 baud set before it went.
    EXPECT_TRUE(scan(QStringList { "A (COM4)", "B (COM5)" }));
    EXPECT_TRUE(::Setup.ConnectionTable[0].PortPresent);
    EXPECT_EQ(::Setup.ConnectionTable[0].BaudRate, 57600u) << "the entry keeps its settings";
    EXPECT_EQ(::Setup.ConnectionCount, 2);

    EXPECT_FALSE(MarkComPortGone(0));
    EXPECT_FALSE(MarkComPortGone(MaxComPort + 1));
}

// The whole scan, over socat pseudo-terminals that are plugged and pulled.
class ComPortScanOfPorts : public ::testing::Test {
protected:
    // The data directory is pointed at the temporary folder before the defaults load.
    // PortMap::setFile gets an empty path here and in TearDown, so a map file set by one test, as
    // the restart test does, is not left set for the next.
    void SetUp() override
    {
        resetSetup();
        ::Setup.DataDirectory = m_data.dataDirectory();
        LoadProgramDefaults();
        PortMap::setFile({});
    }
    void TearDown() override { PortMap::setFile({}); }

    QString mapPath() const { return m_data.dataDirectory() + "/" + PortMapFileName; }
    QString link(const char* name) const { return m_data.root() + "/" + name; }

    DataFolder m_data;
    // Held for the fixture's lifetime. The expected tables hold only the socat links passed
    // through the extra-ports variable.
    ScopedEnv m_onlyExtra { "CORVANITE_ONLY_EXTRA_PORTS", "1" };
};

TEST_F(ComPortScanOfPorts, APortComesAndGoesAndComesBackAsTheSameEntry)
{
    // linkA is the end the scan sees as a port. The peer link only keeps the pseudo-terminal pair
    // alive.
    SocatPair port(link("ttyV0"), link("ttyV0-peer"));
    ScopedEnv extra("CORVANITE_EXTRA_PORTS", port.linkA().toUtf8());
    ::Setup.ConnectionTable[0] = BuiltInNetworkEntry();
    ::Setup.ConnectionCount = 1;
    ::Setup.FirstRun = true;
    // The expected row: "COM1 (" followed by the pseudo-terminal description naming the link, then
    // ")".
    const QString name = "COM1 (Pseudo-terminal on " + port.linkA() + ")";

    ASSERT_TRUE(port.start());
    // It is a first run and the port's name lacks Bluetooth, so the new COM1 entry at index 1
    // becomes current. The network entry keeps port 3333 from BuiltInNetworkEntry.
    EXPECT_TRUE(UpdateComPortsAvailable());
    EXPECT_EQ(describeTable(),
        describeEntries({ { 3333, 0, "192.168.4.1", Builtin, true }, { 1, 19200, "", name, true } }));
    EXPECT_EQ(::Setup.CurrentConnection, 1) << "the first run chose the port";
    EXPECT_TRUE(QFileInfo::exists(mapPath())) << "the numbers are kept in the data folder";
    EXPECT_EQ(ComPortNode(1), port.linkA());
    ::Setup.ConnectionTable[1].BaudRate = 57600;

    // Stopping socat removes the link. The scan reports the change, and the entry stays with its
    // 57600 baud but absent, while ComPortNode(1) turns empty.
    port.stop();
    EXPECT_TRUE(UpdateComPortsAvailable()) << "pulled";
    EXPECT_EQ(describeTable(),
        describeEntries({ { 3333, 0, "192.168.4.1", Builtin, true }, { 1, 57600, "", name, false } }));
    EXPECT_EQ(ComPortNode(1), QString());

    ASSERT_TRUE(port.start());
    EXPECT_TRUE(UpdateComPortsAvailable()) << "plugged back";
    EXPECT_EQ(describeTable(),
        describeEntries({ { 3333, 0, "192.168.4.1", Builtin, true }, { 1, 57600, "", name, true } }));
    EXPECT_EQ(ComPortNode(1), port.linkA());
    // A rescan right after, with nothing changed, must return false.
    EXPECT_FALSE(UpdateComPortsAvailable()) << "nothing changed since";
}

TEST_F(ComPortScanOfPorts, PortsKeepTheirNumbersAcrossARestart)
{
    SocatPair first(link("ttyV0"), link("ttyV0-peer"));
    SocatPair second(link("ttyV1"), link("ttyV1-peer"));
    SocatPair third(link("ttyV2"), link("ttyV2-peer"));
    ASSERT_TRUE(first.start() && second.start() && third.start());
    const QString one = "COM1 (Pseudo-terminal on " + first.linkA() + ")";
    const QString two = "COM2 (Pseudo-terminal on " + second.linkA() + ")";
    {
        // Listed first, then second, the links are numbered COM1 and COM2, and the numbers are
        // written to the map file.
        ScopedEnv extra("CORVANITE_EXTRA_PORTS", (first.linkA() + ":" + second.linkA()).toUtf8());
        EXPECT_TRUE(UpdateComPortsAvailable());
        EXPECT_EQ(
            describeTable(), describeEntries({ { 1, 19200, "", one, true }, { 2, 19200, "", two, true } }));
    }

    // A new start: defaults, no entries, the map read again from its file; the ports now listed the other way
    // round.
    resetSetup();
    LoadProgramDefaults();
    // PortMap is pointed back at the file written above, so the earlier numbers are read again.
    // With the links listed in reverse, first and second still get COM1 and COM2, and the new
    // third link takes the next free number, COM3.
    PortMap::setFile(mapPath());
    ScopedEnv extra(
        "CORVANITE_EXTRA_PORTS", (third.linkA() + ":" + second.linkA() + ":" + first.linkA()).toUtf8());
    EXPECT_TRUE(UpdateComPortsAvailable());
    EXPECT_EQ(describeTable(),
        describeEntries({ { 1, 19200, "", one, true }, { 2, 19200, "", two, true },
            { 3, 19200, "", "COM3 (Pseudo-terminal on " + third.linkA() + ")", true } }));
}

} // namespace
