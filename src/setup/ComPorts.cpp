#include "ComPorts.h"

#include "Setup.h"
#include "platform/PortEnumerator.h"
#include "platform/PortMap.h"
#include "util/Util.h"

#include <QByteArray>
#include <climits>

int32_t CurrentComPorts[ComPortRows];
QString CurrentComPortsFriendlyNames[ComPortRows];

namespace {

// A device name longer than this did not fit the system's name buffer and is skipped.
constexpr int MaxFriendlyNameLength = 499;
// The scan never fills the table's last slot.
constexpr int MaxScanEntries = MaxConnections - 1;
// A description is cut to this many characters in the name row.
constexpr int MaxDescriptionLength = 97;

constexpr uint32_t NewPortBaudRate = 19200;
constexpr int32_t NewPortDataBits = 8;

const QByteArray ComMarker = "(COM";
const QByteArray BluetoothWord = "Bluetooth";

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a number as atoi does (leading white space, a sign, digits up to the first other character),
// but saturates instead of overflowing, so a long run of digits is simply out of range.
long long readNumber(const char* p)
{
    while (isCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value > INT_MAX ? value : value * 10 + (*p - '0');
    return negative ? -value : value;
}

ConnectStruct newSerialEntry(int comNumber, const QString& name)
{
    ConnectStruct entry;
    entry.PortPresent = true;
    entry.Port = comNumber;
    entry.BaudRate = NewPortBaudRate;
    entry.StopBits = 0;
    entry.DataBits = NewPortDataBits;
    entry.Parity = 0;
    entry.DTREnable = true;
    entry.RTSEnable = true;
    entry.DisplayName = name;
    return entry;
}

int entriesInUse()
{
    return qBound(0, Setup.ConnectionCount, MaxConnections);
}

// Takes one device name into the tables; true when its port appeared with it.
bool takeDeviceName(const QString& friendlyName)
{
    if (friendlyName.isEmpty() || friendlyName.size() > MaxFriendlyNameLength)
        return false;
    const QByteArray name = NarrowText(friendlyName);
    const qsizetype marker = name.indexOf(ComMarker);
    if (marker < 0)
        return false;
    const long long number = readNumber(name.constData() + marker + ComMarker.size());
    if (number < 1 || number > MaxComPort)
        return false;
    const int n = int(number);
    if (CurrentComPorts[n] == cpPresent)
        return false; // another device of this scan claimed the port first
    const bool appeared = CurrentComPorts[n] == cpAbsent;
    CurrentComPorts[n] = cpPresent;
    CurrentComPortsFriendlyNames[n].clear();
    if (marker > 0 && name[marker - 1] == ' ') {
        const QByteArray description = name.left(marker - 1).left(MaxDescriptionLength);
        if (!description.isEmpty())
            CurrentComPortsFriendlyNames[n]
                = QStringLiteral("COM%1 (%2)").arg(n).arg(QString::fromLatin1(description));
    }
    return appeared;
}

// The connection table follows the tables: presence flags, new entries, names.
bool mergeIntoConnectionTable()
{
    bool changed = false;
    for (int n = 1; n <= MaxComPort; ++n) {
        const bool present = CurrentComPorts[n] != cpAbsent;
        ConnectStruct* entry = nullptr;
        for (int i = 0; i < entriesInUse() && !entry; ++i)
            if (Setup.ConnectionTable[i].isSerial() && Setup.ConnectionTable[i].Port == n)
                entry = &Setup.ConnectionTable[i];
        if (entry && entry->PortPresent != present) {
            entry->PortPresent = present;
            changed = true;
        }
        if (!present)
            continue;
        if (!entry) {
            if (entriesInUse() < MaxScanEntries) {
                Setup.ConnectionTable[entriesInUse()] = newSerialEntry(n, CurrentComPortsFriendlyNames[n]);
                Setup.ConnectionCount = entriesInUse() + 1;
            }
        } else if (entry->DisplayName != CurrentComPortsFriendlyNames[n]) {
            entry->DisplayName = CurrentComPortsFriendlyNames[n];
            changed = true;
        }
    }
    return changed;
}

// On the first run the first entry without an address whose name does not say Bluetooth becomes current.
void chooseFirstRunEntry()
{
    if (!Setup.FirstRun)
        return;
    Setup.FirstRun = false;
    for (int i = 0; i < entriesInUse(); ++i) {
        const ConnectStruct& entry = Setup.ConnectionTable[i];
        if (entry.IPAddress.isEmpty() && !NarrowText(entry.DisplayName).contains(BluetoothWord)) {
            Setup.CurrentConnection = i;
            return;
        }
    }
}

} // namespace

void ClearComPortTables()
{
    for (int n = 0; n < ComPortRows; ++n) {
        CurrentComPorts[n] = cpAbsent;
        CurrentComPortsFriendlyNames[n].clear();
    }
}

bool UpdateComPortsFromNames(const QStringList* friendlyNames)
{
    if (!friendlyNames)
        return false;
    bool changed = false;
    for (int n = 1; n <= MaxComPort; ++n)
        if (CurrentComPorts[n] == cpPresent)
            CurrentComPorts[n] = cpUnseen;
    for (const QString& name : *friendlyNames)
        changed = takeDeviceName(name) || changed;
    for (int n = 1; n <= MaxComPort; ++n) {
        if (CurrentComPorts[n] == cpUnseen) {
            CurrentComPorts[n] = cpAbsent;
            changed = true;
        }
    }
    changed = mergeIntoConnectionTable() || changed;
    chooseFirstRunEntry();
    return changed;
}

bool MarkComPortGone(int comNumber)
{
    if (comNumber < 1 || comNumber > MaxComPort)
        return false;
    const bool wasPresent = CurrentComPorts[comNumber] != cpAbsent;
    CurrentComPorts[comNumber] = cpAbsent;
    return mergeIntoConnectionTable() || wasPresent;
}

bool UpdateComPortsAvailable()
{
    // The COM numbers live beside the settings file; a caller that did not place the map yet gets it there.
    if (PortMap::shared().filePath().isEmpty() && !Setup.DataDirectory.isEmpty())
        PortMap::setFile(Setup.DataDirectory + u'/' + QLatin1String(PortMapFileName));
    QStringList names;
    if (!PortEnumerator().friendlyNames(PortMap::shared(), names))
        return false;
    return UpdateComPortsFromNames(&names);
}
