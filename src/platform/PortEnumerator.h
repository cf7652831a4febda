#pragma once
// Lists the serial devices present now from sysfs and /dev, without opening any, and names them for the port
// scan.
#include <QString>
#include <QStringList>
#include <vector>

class PortMap;

// One present serial device.
struct SerialDeviceInfo {
    QString node; // the path to open: /dev/ttyUSB0, or a test port's path as given
    QString identity; // the port map's key: its /dev/serial/by-id link when it has one, else the node
    QString description; // never empty; names the kind of port ("Bluetooth" for rfcomm nodes)
};

class PortEnumerator {
public:
    // The machine's /sys and /dev.
    PortEnumerator();
    // Another sysfs and /dev tree (a test's fixture).
    PortEnumerator(const QString& sysRoot, const QString& devRoot);

    // The present devices: the machine's own ports in natural order of their names (unless
    // CORVANITE_ONLY_EXTRA_PORTS=1), then each path of CORVANITE_EXTRA_PORTS (':'-separated) that
    // names an existing character device. A port counts only when its node exists. False when the
    // device list cannot be read at all.
    bool presentDevices(std::vector<SerialDeviceInfo>& out) const;

    // "<description> on <node> (COM<n>)" for each present device, numbered through `map` (a new
    // device gets its number now); a device that gets no number is left out. False as presentDevices.
    bool friendlyNames(PortMap& map, QStringList& out) const;

private:
    bool machineDevices(std::vector<SerialDeviceInfo>& out) const;
    QString describe(const QString& name) const;

    QString m_sysRoot;
    QString m_devRoot;
};
