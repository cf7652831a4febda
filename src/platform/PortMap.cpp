/*
 * Keeps a lasting mapping from COM numbers to device identities, held in an ordered map keyed by
 * number and guarded by one mutex. load fills it from "COM<n>=identity" lines. comNumberFor hands
 * out the lowest free number and rewrites the whole file. Load and save problems are kept as
 * messages that a caller takes once. shared() is the single map that setFile reloads and
 * ComPortNode reads.
 */
#include "PortMap.h"

#include "IniFile.h"
#include "PortEnumerator.h"
#include "WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>
#include <utility>

namespace {

const QString SectionLine = QStringLiteral("[Ports]");
const QString KeyPrefix = QStringLiteral("COM");

// "COM<n>" with n in 1..255, else 0.
int comNumberOfKey(const QString& key)
{
    // The prefix is matched without case, so "com3" counts as COM3.
    if (!key.startsWith(KeyPrefix, Qt::CaseInsensitive))
        return 0;
    const QString digits = key.mid(KeyPrefix.size());
    if (digits.isEmpty() || digits.size() > 3)
        return 0;
    // Only ASCII digits pass; a sign or a blank would otherwise get through toInt.
    for (QChar c : digits)
        if (c < u'0' || c > u'9')
            return 0;
    const int n = digits.toInt();
    // Up to three digits, so "COM007" gives 7 while "COM0007" and "COM256" give 0.
    return n >= PortMap::FirstComNumber && n <= PortMap::LastComNumber ? n : 0;
}

// An identity must survive a round trip through one line of the file.
bool storable(const QString& identity)
{
    // Blanks at either end would be trimmed on reading back, and a line break would split the
    // line.
    return !identity.isEmpty() && identity == identity.trimmed() && !identity.contains(u'\n')
        && !identity.contains(u'\r');
}

} // namespace

PortMap::PortMap(const QString& filePath)
{
    load(filePath);
}

void PortMap::load(const QString& filePath)
{
    std::lock_guard lock(m_mutex);
    m_filePath = filePath;
    m_identities.clear();
    m_loadProblem.clear();
    m_keepFile = false;
    if (filePath.isEmpty())
        return;
    QByteArray bytes;
    QString why;
    const FileRead read = ReadRegularFile(filePath, bytes, &why);
    // A missing file is an empty map. An unreadable one sets m_keepFile so that saveLocked never
    // overwrites it.
    if (read == FileRead::NotAFile || read == FileRead::Failed) {
        qWarning("Cannot read the COM port map %s: %s", qPrintable(filePath), qPrintable(why));
        m_keepFile = true;
        m_loadProblem = QStringLiteral("The COM port list \"%1\" could not be read: %2.\n\nIt is left as it "
                                       "is; the ports get numbers that hold until the program ends.")
                            .arg(filePath, why);
        return;
    }
    // The section line holds no '=' and is skipped, so any valid "COM<n>=" line counts wherever it
    // stands.
    const QStringList lines = IniFile::decodeText(bytes).split(u'\n');
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const int n = comNumberOfKey(line.left(eq).trimmed());
        const QString identity = line.mid(eq + 1).trimmed();
        // For a repeated number, the first line wins.
        if (n == 0 || !storable(identity) || m_identities.count(n))
            continue;
        // An identity already held under an earlier line's number is not given a second one.
        bool taken = false;
        for (const auto& held : m_identities)
            taken = taken || held.second == identity;
        if (!taken)
            m_identities.emplace(n, identity);
    }
}

QString PortMap::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_filePath;
}

int PortMap::comNumberFor(const QString& identity)
{
    // An unstorable identity gets 0, the same as a full map.
    if (!storable(identity))
        return 0;
    std::lock_guard lock(m_mutex);
    for (const auto& [n, held] : m_identities)
        if (held == identity)
            return n;
    // The map is ordered by number, so the walk stops at the first gap: holding 1, 2 and 4 gives
    // 3, while holding all of 1..255 gives 256 and then 0.
    int n = FirstComNumber;
    for (const auto& entry : m_identities) {
        if (entry.first != n)
            break;
        ++n;
    }
    if (n > LastComNumber)
        return 0;
    m_identities.emplace(n, identity);
    // A file that cannot be written leaves the number valid for this run; the old file stays.
    saveLocked();
    return n;
}

QString PortMap::identityOf(int comNumber) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_identities.find(comNumber);
    return it == m_identities.end() ? QString() : it->second;
}

int PortMap::size() const
{
    std::lock_guard lock(m_mutex);
    return int(m_identities.size());
}

QString PortMap::takeSaveFailure()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_saveFailure, QString());
}

QString PortMap::takeLoadProblem()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_loadProblem, QString());
}

bool PortMap::saveLocked()
{
    // A kept file reports success without being touched.
    if (m_filePath.isEmpty() || m_keepFile)
        return true;
    // A folder that cannot be made shows up as the write's failure below.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QByteArray text = SectionLine.toUtf8() + '\n';
    for (const auto& [n, identity] : m_identities)
        text += (KeyPrefix + QString::number(n) + u'=' + identity).toUtf8() + '\n';
    QString reason;
    if (WriteFileWhole(m_filePath, text, &reason)) {
        // Clearing the flag lets the next failure be reported again.
        m_failureSaid = false;
        return true;
    }
    qWarning("Cannot write the COM port map %s: %s", qPrintable(m_filePath), qPrintable(reason));
    // Said once until a save succeeds again: every new port would otherwise repeat it.
    if (!m_failureSaid)
        m_saveFailure
            = QStringLiteral("The COM port list \"%1\" could not be written: %2.\n\nThe file is kept "
                             "as it was; the new port's number holds until the program ends.")
                  .arg(m_filePath, reason);
    m_failureSaid = true;
    return false;
}

PortMap& PortMap::shared()
{
    // Built on first use; every caller shares this one map through its mutex.
    static PortMap map;
    return map;
}

void PortMap::setFile(const QString& filePath)
{
    // Reloading replaces all numbers and clears any pending load problem.
    shared().load(filePath);
}

QString ComPortNode(int comNumber)
{
    // A number without an identity, an unreadable device list, or a device absent right now all
    // give the empty text.
    const QString identity = PortMap::shared().identityOf(comNumber);
    if (identity.isEmpty())
        return {};
    std::vector<SerialDeviceInfo> devices;
    if (!PortEnumerator().presentDevices(devices))
        return {};
    for (const SerialDeviceInfo& device : devices)
        if (device.identity == identity)
            return device.node;
    return {};
}
