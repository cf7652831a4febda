// The present-port list and the names the port scan reads, over a sysfs-and-/dev tree built for the
// test (its device nodes are links to /dev/null, so nothing real is ever looked at) and real
// pseudo-terminals.
#include "platform/PortEnumerator.h"
#include "platform/PortMap.h"

#include "../support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// FakeMachine builds a throwaway sys and dev tree inside one temporary folder, so everything it
// creates is removed together with m_dir when the fixture ends.
class FakeMachine {
public:
    FakeMachine()
    {
        // The class/tty folder is made even when no tty is added, so an empty tree still scans;
        // the failing case needs a root without it, such as sys/missing.
        QDir().mkpath(sys() + "/class/tty");
        QDir().mkpath(dev() + "/serial/by-id");
    }
    QString sys() const { return m_dir.path() + "/sys"; }
    QString dev() const { return m_dir.path() + "/dev"; }

    // A tty in sysfs; `deviceDir` (relative to sys/devices) is where its device link points, none for a
    // virtual one.
    void addTty(const QString& name, const QString& deviceDir = {}, bool node = true)
    {
        // Each tty gets a sysfs folder by name; whether it is listed is decided by its device
        // link, its type attribute and its /dev node.
        const QString ttyDir = sys() + "/class/tty/" + name;
        QDir().mkpath(ttyDir);
        if (!deviceDir.isEmpty()) {
            QDir().mkpath(sys() + "/devices/" + deviceDir);
            // The device link is absolute into sys/devices; for USB ports the tty's device sits
            // below an interface folder, e.g. pci0/usb1/1-1/1-1:1.0/ttyUSB0, whose ancestors hold
            // product and manufacturer.
            QFile::link(sys() + "/devices/" + deviceDir, ttyDir + "/device");
        }
        // Passing node as false leaves a sysfs entry with no /dev node, as for ttyUSB1 below,
        // which the expected list leaves out.
        if (node)
            QFile::link("/dev/null", dev() + "/" + name);
    }
    void setAttribute(const QString& path, const QByteArray& value)
    {
        // A trailing newline is added, as sysfs attribute files carry one.
        writeFile(sys() + "/" + path, value + "\n");
    }
    void addById(const QString& linkName, const QString& relativeTarget)
    {
        // By-id links are relative to dev/serial/by-id, so "../../ttyUSB0" resolves to
        // dev/ttyUSB0.
        QFile::link(relativeTarget, dev() + "/serial/by-id/" + linkName);
    }

private:
    QTemporaryDir m_dir;
};

// Produces one "node | identity | description" line per device in the enumerator's order, so
// comparing the lists also checks that order.
QStringList describeAll(const std::vector<SerialDeviceInfo>& devices)
{
    QStringList out;
    for (const SerialDeviceInfo& d : devices)
        out << d.node + " | " + d.identity + " | " + d.description;
    return out;
}

class PortEnumeratorTest : public ::testing::Test {
protected:
    // The machine's own ports are looked at here, but only those of the fake tree.
    ScopedEnv m_machinePorts { "CORVANITE_ONLY_EXTRA_PORTS", "0" };
    // An empty extra list keeps the scan to the fake tree alone.
    ScopedEnv m_noExtra { "CORVANITE_EXTRA_PORTS", "" };
    FakeMachine m_machine;
};

TEST_F(PortEnumeratorTest, ListsPresentSerialDevicesWithDescriptionsAndStableIdentities)
{
    FakeMachine& m = m_machine;
    m.addTty("tty0"); // virtual console: no device
    m.addTty("ttyS0", "pnp0/00:00");
    m.setAttribute("class/tty/ttyS0/type", "4");
    m.addTty("ttyS10", "platform/serial8250");
    m.setAttribute("class/tty/ttyS10/type", "4");
    m.addTty("ttyS2", "platform/serial8250");
    // Type 0 keeps ttyS2 out of the list, while ttyS0 and ttyS10 with type 4 stay.
    m.setAttribute("class/tty/ttyS2/type", "0"); // no UART behind it
    m.addTty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
    // The host controller's product sits higher up; the expected description is the nearer 1-1
    // product, "FT232R USB UART".
    m.setAttribute("devices/pci0/usb1/product", "xHCI Host Controller");
    m.setAttribute("devices/pci0/usb1/1-1/product", "FT232R USB UART");
    m.setAttribute("devices/pci0/usb1/1-1/manufacturer", "FTDI");
    m.addById("usb-FTDI_FT232R_USB_UART_A1-if00-port0", "../../ttyUSB0");
    m.addTty("ttyACM0", "pci0/usb1/1-2/1-2:1.0");
    m.setAttribute("devices/pci0/usb1/1-2/manufacturer", "Acme");
    m.addTty("ttyUSB1", "pci0/usb1/1-3/1-3:1.0/ttyUSB1", false); // in sysfs, but no /dev node
    m.addTty("rfcomm0"); // Bluetooth: no device link
    // A by-id link to a tty that is not in sysfs adds no entry.
    m.addById("usb-stale-if00", "../../ttyUSB7");

    std::vector<SerialDeviceInfo> devices;
    ASSERT_TRUE(PortEnumerator(m.sys(), m.dev()).presentDevices(devices));
    const QString d = m.dev();
    // Checks that tty0 (no device link), ttyS2, ttyUSB1 and the stale link are gone. Entries come
    // sorted by node, with ttyS0 before ttyS10 before ttyUSB0. ttyUSB0 takes its by-id link as
    // identity, and ttyACM0 with only a manufacturer reads "Acme serial port".
    EXPECT_EQ(describeAll(devices),
        (QStringList { d + "/rfcomm0 | " + d + "/rfcomm0 | Bluetooth serial port",
            d + "/ttyACM0 | " + d + "/ttyACM0 | Acme serial port",
            d + "/ttyS0 | " + d + "/ttyS0 | Serial port", d + "/ttyS10 | " + d + "/ttyS10 | Serial port",
            d + "/ttyUSB0 | " + d
                + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0 | FT232R USB UART" }));
}

TEST_F(PortEnumeratorTest, FriendlyNamesCarryTheNodeAndTheMappedNumber)
{
    m_machine.addTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    m_machine.setAttribute("devices/usb1/1-1/product", "FT232R USB UART");
    m_machine.addTty("rfcomm0");
    PortMap map;
    // Numbering ttyUSB0 first gives it COM1, so rfcomm0 gets COM2 although its name is listed
    // first.
    map.comNumberFor(m_machine.dev() + "/ttyUSB0"); // numbered before, so it keeps COM1

    QStringList names;
    ASSERT_TRUE(PortEnumerator(m_machine.sys(), m_machine.dev()).friendlyNames(map, names));
    EXPECT_EQ(names,
        (QStringList { "Bluetooth serial port on " + m_machine.dev() + "/rfcomm0 (COM2)",
            "FT232R USB UART on " + m_machine.dev() + "/ttyUSB0 (COM1)" }));
}

TEST_F(PortEnumeratorTest, AMachineWithoutATtyListCannotBeScanned)
{
    std::vector<SerialDeviceInfo> devices;
    // Without a class/tty folder both presentDevices and friendlyNames report failure.
    EXPECT_FALSE(PortEnumerator(m_machine.sys() + "/missing", m_machine.dev()).presentDevices(devices));
    QStringList names;
    PortMap map;
    EXPECT_FALSE(PortEnumerator(m_machine.sys() + "/missing", m_machine.dev()).friendlyNames(map, names));
}

TEST_F(PortEnumeratorTest, ExtraPortsAreListedWhenTheyExistAndTheMachinesCanBeLeftOut)
{
    m_machine.addTty("ttyS0", "pnp0/00:00");
    PtyPair pty;
    QTemporaryDir scratch;
    writeFile(scratch.path() + "/plain-file", "x");
    // The colon-separated list holds the pty, a missing path, a plain file, an empty entry, the
    // pty again and an absent rfcomm path. The expected list keeps only one pty entry, placed
    // after the machine's ports.
    const QByteArray extra = (pty.slavePath() + ":" + scratch.path() + "/missing:" + scratch.path()
        + "/plain-file::" + pty.slavePath() + ":/tmp/rfcomm-absent")
                                 .toUtf8();
    ScopedEnv extraPorts("CORVANITE_EXTRA_PORTS", extra);
    const PortEnumerator enumerator(m_machine.sys(), m_machine.dev());

    std::vector<SerialDeviceInfo> devices;
    ASSERT_TRUE(enumerator.presentDevices(devices));
    EXPECT_EQ(describeAll(devices),
        (QStringList { m_machine.dev() + "/ttyS0 | " + m_machine.dev() + "/ttyS0 | Serial port",
            pty.slavePath() + " | " + pty.slavePath() + " | Pseudo-terminal" }));

    ScopedEnv onlyExtra("CORVANITE_ONLY_EXTRA_PORTS", "1");
    // With only extra ports counted, even a nonexistent sys root still scans successfully.
    ASSERT_TRUE(PortEnumerator(m_machine.sys() + "/missing", m_machine.dev()).presentDevices(devices))
        << "with only the extra ports the machine's list is not needed";
    EXPECT_EQ(describeAll(devices),
        QStringList { pty.slavePath() + " | " + pty.slavePath() + " | Pseudo-terminal" });
}

TEST_F(PortEnumeratorTest, ABluetoothLinkAmongTheExtraPortsSaysSo)
{
    PtyPair pty;
    QTemporaryDir scratch;
    const QString link = scratch.path() + "/rfcomm3";
    // The link's rfcomm name makes it read as a Bluetooth port even though it leads to a
    // pseudo-terminal.
    QFile::link(pty.slavePath(), link);
    ScopedEnv extraPorts("CORVANITE_EXTRA_PORTS", link.toUtf8());
    ScopedEnv onlyExtra("CORVANITE_ONLY_EXTRA_PORTS", "1");
    std::vector<SerialDeviceInfo> devices;
    // A default-constructed enumerator is enough here, since only the extra ports are looked at.
    ASSERT_TRUE(PortEnumerator().presentDevices(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].description, "Bluetooth serial port");
    EXPECT_EQ(devices[0].node, link) << "the link is opened, so it names the port";
}

TEST(ComPortNode, ResolvesANumberToThePresentNodeOnly)
{
    ScopedEnv onlyExtra("CORVANITE_ONLY_EXTRA_PORTS", "1");
    QTemporaryDir folder;
    const QString link = folder.path() + "/ttyV0";
    // Held by pointer so the pty can be closed mid-test with reset().
    auto pty = std::make_unique<PtyPair>();
    // Through a second link of our own: a freed pseudo-terminal's number can be taken at once by a test
    // running beside this one, so only removing our own link makes the port surely gone.
    const QString alias = folder.path() + "/pts";
    QFile::link(pty->slavePath(), alias);
    QFile::link(alias, link);
    ScopedEnv extraPorts("CORVANITE_EXTRA_PORTS", link.toUtf8());
    // COM1 is already taken by /dev/ttyS0 in the file, so the link is given 2.
    writeFile(folder.path() + "/map.ini", "[Ports]\nCOM1=/dev/ttyS0\n");
    PortMap::setFile(folder.path() + "/map.ini");
    const int n = PortMap::shared().comNumberFor(link);

    EXPECT_EQ(n, 2);
    EXPECT_EQ(ComPortNode(n), link);
    EXPECT_EQ(ComPortNode(1), QString()) << "a machine port is never handed out while only extra ports count";
    EXPECT_EQ(ComPortNode(3), QString()) << "an unknown number";
    QFile::remove(alias);
    pty.reset();
    EXPECT_EQ(ComPortNode(n), QString()) << "the link dangles once its pseudo-terminal is gone";
    // Pointing the shared map back at no file keeps this map out of later tests.
    PortMap::setFile({});
}

} // namespace
