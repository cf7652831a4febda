#include "setup/IPLinks.h"

#include "util/Util.h"

#include <QAction>
#include <algorithm>

namespace {

constexpr int MaxAddressPart = 255;
constexpr int MinTcpPort = 1;
constexpr int MaxTcpPort = 65535;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
// The white space that a scanf number skips.
bool isScanSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A copy without blanks and TABs at either end; a NUL ends the text as it would a C string.
QByteArray trimmedBlanks(const QByteArray& text)
{
    QByteArray copy = text;
    KillSpaces(copy.data());
    return QByteArray(copy.constData());
}

// Reads one number the way "%d" does (white space, a sign, at least one digit; the next character
// ends it) and moves `at` past it. False when there is no number or it leaves 0..`max`; a long
// run of digits never wraps around into the range.
bool readNumber(const QByteArray& text, int& at, int max, int& value)
{
    while (at < text.size() && isScanSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    if (at >= text.size() || !isDigit(text[at]))
        return false;
    int64_t number = 0;
    bool tooBig = false;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        number = number * 10 + (text[at] - '0');
        if (number > max) {
            tooBig = true;
            number = max + 1; // keeps reading the digits without growing
        }
    }
    if (tooBig || (negative && number != 0))
        return false;
    value = int(number);
    return true;
}

// The address part: four numbers 0..255 separated by "."; text after the fourth is ignored.
bool readAddress(const QByteArray& text, QString& canonical)
{
    int parts[4] = {};
    int at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
        if (!readNumber(text, at, MaxAddressPart, parts[i]))
            return false;
    }
    canonical = QString::asprintf("%i.%i.%i.%i", parts[0], parts[1], parts[2], parts[3]);
    return true;
}

// The port part: it starts with a digit; its leading number, 1..65535, is the port.
bool readPort(const QByteArray& text, int& port)
{
    if (text.isEmpty() || !isDigit(text[0]))
        return false;
    int at = 0;
    return readNumber(text, at, MaxTcpPort, port) && port >= MinTcpPort;
}

// "name address:port": the name ends at the blank before the address's first dot, found by walking
// back three dots from the last ":". False leaves the text as it is.
bool splitLeadingName(const QByteArray& text, QByteArray& name, QByteArray& addressText)
{
    int at = text.lastIndexOf(':');
    if (at < 0)
        return false;
    for (int dots = 0; dots < 3; ++dots) {
        do {
            if (--at <= 0)
                return false;
        } while (text[at] != '.');
    }
    do {
        --at;
    } while (at > 0 && text[at] != ' ');
    if (at < 0 || text[at] != ' ')
        return false;
    name = trimmedBlanks(text.left(at));
    addressText = trimmedBlanks(text.mid(at + 1));
    return true;
}

} // namespace

ParsedIPEntry ParseIPEntryText(const QString& typed)
{
    ParsedIPEntry result;
    if (typed.size() > MaxIPEntryTextLength) {
        result.kind = ParsedIPEntry::Invalid;
        return result;
    }
    const QByteArray text = trimmedBlanks(typed.toUtf8());
    if (text.isEmpty())
        return result;
    result.kind = ParsedIPEntry::Invalid;

    QByteArray name;
    QByteArray addressText = text;
    if (text.endsWith(')') && text.contains('(') && !text.startsWith('(')) {
        const int open = text.lastIndexOf('(');
        name = trimmedBlanks(text.left(open));
        addressText = text.mid(open + 1, text.size() - open - 2);
    }
    if (name.isEmpty() && !isDigit(text[0]) && text[0] != '.')
        splitLeadingName(text, name, addressText);

    const int colon = addressText.indexOf(':');
    if (colon < 0)
        return result;
    int port = 0;
    if (!readPort(addressText.mid(colon + 1), port)
        || !readAddress(addressText.left(colon), result.IPAddress))
        return result;
    result.Port = port;
    result.Name = QString::fromUtf8(name);
    const QString target = result.IPAddress + ':' + QString::number(port);
    result.DisplayName = result.Name.isEmpty() ? target : result.Name + " (" + target + ")";
    // Every list line must fit the entry box again, or it could not be chosen and deleted.
    if (result.DisplayName.size() > MaxIPEntryTextLength)
        return result;
    result.kind = ParsedIPEntry::Valid;
    return result;
}

QString ListTextOf(const ConnectStruct& entry)
{
    if (entry.DisplayName.size() < entry.IPAddress.size())
        return entry.IPAddress + ':' + QString::number(entry.Port);
    return entry.DisplayName;
}

QStringList IPEntryListTexts(const SetupStruct& setup)
{
    QStringList lines;
    for (int i = 0; i < setup.ConnectionCount; ++i)
        if (setup.ConnectionTable[i].isIP())
            lines << ListTextOf(setup.ConnectionTable[i]);
    std::stable_sort(lines.begin(), lines.end(),
        [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return lines;
}

int ApplyIPEntry(SetupStruct& setup, const ParsedIPEntry& parsed, const QString& typed, bool link)
{
    int index = -1;
    int freeSlot = -1;
    for (int i = 0; i < setup.ConnectionCount && index < 0; ++i) {
        ConnectStruct& e = setup.ConnectionTable[i];
        if (e.BaudRate == 0 && e.IPAddress == parsed.IPAddress) {
            if (e.Port != parsed.Port)
                continue;
            index = i;
            if (e.DisplayName != typed)
                e.DisplayName = parsed.DisplayName;
        } else if (freeSlot < 0 && e.isFreeSlot()) {
            freeSlot = i;
        }
    }
    if (index < 0) {
        index = freeSlot >= 0 ? freeSlot : setup.ConnectionCount;
        if (index >= MaxConnections)
            return IPEntryTableFull;
        ConnectStruct& e = setup.ConnectionTable[index];
        // A reused slot keeps its hidden Port menu item, so the menu shows it again instead of
        // making a second item of the same name.
        QAction* const item = index == freeSlot ? e.MenuItem : nullptr;
        const int32_t maxBaud = e.MaxBaudRate;
        e = ConnectStruct();
        e.Port = parsed.Port;
        e.BaudRate = 0;
        e.StopBits = 0;
        e.DataBits = 8;
        e.Parity = 0;
        e.DTREnable = e.RTSEnable = true;
        e.DisplayName = parsed.DisplayName;
        e.IPAddress = parsed.IPAddress;
        e.PortPresent = true;
        e.MenuItem = item;
        e.MaxBaudRate = maxBaud;
        if (index == setup.ConnectionCount)
            ++setup.ConnectionCount;
    }
    if (link)
        setup.CurrentConnection = index;
    return index;
}

int DeleteIPEntry(SetupStruct& setup, const QString& listText)
{
    if (listText.isEmpty())
        return IPEntryNotFound;
    for (int i = 0; i < setup.ConnectionCount; ++i) {
        ConnectStruct& e = setup.ConnectionTable[i];
        if (!e.isIP() || ListTextOf(e) != listText)
            continue;
        e.IPAddress.clear();
        e.DisplayName.clear();
        if (e.MenuItem)
            e.MenuItem->setVisible(false);
        return i;
    }
    return IPEntryNotFound;
}

const QString IPAddressErrorTitle = QStringLiteral("CORVANITE IP ADDRESS ERROR");

QString IPAddressErrorText(const QString& typed)
{
    return "ERROR: This is not a valid IP address:\n\n\"" + typed
        + "\"\n\nYou must use the format of \"xxx.xxx.xxx.xxx:pppp\" where xxx is one of the three digit IP "
          "address values and \"pppp\" is the port number. For example, you could enter "
          "\"192.168.1.41:1234\" to connect to IP Address 192.168.1.41 and port number 1234!";
}

QString IPTableFullText()
{
    return QString::asprintf("ERROR: The connection table is full (%i entries).\n\nDelete an IP address link "
                             "before adding a new one.",
        MaxConnections);
}
