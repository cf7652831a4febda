#include "PortEnumerator.h"

#include "PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The 8250 driver registers a fixed number of ports whether or not a UART answers; an absent one
// reports the port type 0 (unknown) in sysfs, which can be read without opening the device.
const QString PortTypeUnknown = QStringLiteral("0");
// How far up from a tty's device the USB device with its product name may lie.
constexpr int UsbAncestorLevels = 4;

bool isCharacterDevice(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QString readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

// The target of a symbolic link, one level, made absolute against the link's folder; empty when not a link.
QString linkTarget(const QString& link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    const QString target = QFile::decodeName(QByteArray(buffer, int(n)));
    if (target.startsWith(u'/'))
        return QDir::cleanPath(target);
    return QDir::cleanPath(QFileInfo(link).absolutePath() + u'/' + target);
}

bool isBluetoothNode(const QString& name)
{
    return name.startsWith(QStringLiteral("rfcomm"));
}

// ttyS2 before ttyS10: the name's leading letters, then its trailing number.
bool naturalLess(const QString& a, const QString& b)
{
    auto split = [](const QString& s) {
        qsizetype i = s.size();
        while (i > 0 && s[i - 1].isDigit())
            --i;
        return std::pair<QString, qulonglong>(s.left(i), s.mid(i).toULongLong());
    };
    const auto [prefixA, numberA] = split(a);
    const auto [prefixB, numberB] = split(b);
    if (prefixA != prefixB)
        return prefixA < prefixB;
    if (numberA != numberB)
        return numberA < numberB;
    return a < b;
}

bool onlyExtraPorts()
{
    return qEnvironmentVariable("CORVANITE_ONLY_EXTRA_PORTS") == QStringLiteral("1");
}

QStringList extraPorts()
{
    return qEnvironmentVariable("CORVANITE_EXTRA_PORTS").split(u':', Qt::SkipEmptyParts);
}

} // namespace

PortEnumerator::PortEnumerator()
    : PortEnumerator(QStringLiteral("/sys"), QStringLiteral("/dev"))
{
}

PortEnumerator::PortEnumerator(const QString& sysRoot, const QString& devRoot)
    : m_sysRoot(sysRoot)
    , m_devRoot(devRoot)
{
}

bool PortEnumerator::presentDevices(std::vector<SerialDeviceInfo>& out) const
{
    out.clear();
    if (!onlyExtraPorts() && !machineDevices(out))
        return false;
    for (const QString& given : extraPorts()) {
        const QString path = QFileInfo(given).absoluteFilePath();
        if (!isCharacterDevice(path))
            continue;
        const bool listed = std::any_of(out.begin(), out.end(),
            [&](const SerialDeviceInfo& d) { return d.node == path || d.identity == path; });
        if (listed)
            continue;
        const QString name = QFileInfo(path).fileName();
        QString description;
        if (isBluetoothNode(name))
            description = QStringLiteral("Bluetooth serial port");
        else if (QFileInfo(path).canonicalFilePath().startsWith(QStringLiteral("/dev/pts/")))
            description = QStringLiteral("Pseudo-terminal");
        else
            description = QStringLiteral("Serial port");
        out.push_back({ path, path, description });
    }
    return true;
}

bool PortEnumerator::friendlyNames(PortMap& map, QStringList& out) const
{
    out.clear();
    std::vector<SerialDeviceInfo> devices;
    if (!presentDevices(devices))
        return false;
    for (const SerialDeviceInfo& device : devices) {
        const int n = map.comNumberFor(device.identity);
        if (n == 0)
            continue;
        out << QStringLiteral("%1 on %2 (COM%3)").arg(device.description, device.node).arg(n);
    }
    return true;
}

bool PortEnumerator::machineDevices(std::vector<SerialDeviceInfo>& out) const
{
    const QDir ttyClass(m_sysRoot + QStringLiteral("/class/tty"));
    if (!ttyClass.exists())
        return false;
    QStringList names = ttyClass.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(names.begin(), names.end(), naturalLess);

    // Stable names first: a by-id link names the adapter whichever node it got this time.
    std::map<QString, QString> byIdOfNode;
    const QDir byId(m_devRoot + QStringLiteral("/serial/by-id"));
    for (const QString& linkName : byId.entryList(QDir::Files | QDir::System, QDir::Name)) {
        const QString link = byId.filePath(linkName);
        const QString target = linkTarget(link);
        if (!target.isEmpty())
            byIdOfNode.emplace(target, link);
    }

    for (const QString& name : names) {
        const QString ttyDir = ttyClass.filePath(name);
        // Virtual consoles and the pty master have no device behind them; rfcomm ports may have none either.
        if (!QFileInfo::exists(ttyDir + QStringLiteral("/device")) && !isBluetoothNode(name))
            continue;
        if (readAttribute(ttyDir + QStringLiteral("/type")) == PortTypeUnknown)
            continue;
        const QString node = m_devRoot + u'/' + name;
        if (!isCharacterDevice(node))
            continue;
        auto link = byIdOfNode.find(node);
        out.push_back({ node, link == byIdOfNode.end() ? node : link->second, describe(name) });
    }
    return true;
}

QString PortEnumerator::describe(const QString& name) const
{
    if (isBluetoothNode(name))
        return QStringLiteral("Bluetooth serial port");
    // The USB device that carries the port names its product (or at least its maker) a few levels up.
    QString dir = QFileInfo(m_sysRoot + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"))
                      .canonicalFilePath();
    for (int level = 0; level <= UsbAncestorLevels && !dir.isEmpty(); ++level) {
        const QString product = readAttribute(dir + QStringLiteral("/product"));
        if (!product.isEmpty())
            return product;
        const QString manufacturer = readAttribute(dir + QStringLiteral("/manufacturer"));
        if (!manufacturer.isEmpty())
            return manufacturer + QStringLiteral(" serial port");
        dir = QFileInfo(dir).path();
        if (dir == m_sysRoot || dir == QStringLiteral("/"))
            break;
    }
    if (name.startsWith(QStringLiteral("ttyUSB")) || name.startsWith(QStringLiteral("ttyACM")))
        return QStringLiteral("USB serial port");
    return QStringLiteral("Serial port");
}
