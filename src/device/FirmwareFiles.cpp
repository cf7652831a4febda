/*
 * Finds the folder of firmware HEX files and picks the newest file of one variant in it.
 * FirmwareFolder looks for a HexFiles folder, in any letter case, beside the application and then
 * under ../share/corvanite. FindFXPLatest reads a version and an optional variant letter from each
 * FXP_V*.HEX name and keeps the highest version, reporting it through its reference parameters.
 */
#include "device/FirmwareFiles.h"

#include "setup/Startup.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A sub-folder of `parent` whose name equals `name` ignoring case.
QString folderNoCase(const QString& parent, const QString& name)
{
    const QDir dir(parent);
    if (!dir.exists())
        return {};
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    return {};
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

QString FirmwareFolder()
{
    const QString here = folderNoCase(AppDirectory, QStringLiteral("HexFiles"));
    if (!here.isEmpty())
        return here;
    return folderNoCase(AppDirectory + QStringLiteral("/../share/corvanite"), QStringLiteral("HexFiles"));
}

QString FindFXPLatest(const QString& folder, int& version, char wanted, char& found)
{
    QDir dir(folder);
    // A missing or unreadable folder sets version to -1. When nothing matches, version and found
    // keep their values and the result is empty.
    if (folder.isEmpty() || !dir.exists() || !dir.isReadable()) {
        version = -1;
        return {};
    }
    dir.setNameFilters({ QStringLiteral("FXP_V*.HEX") });
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    QString best;
    int bestVersion = 0;
    char bestLetter = ' ';
    bool any = false;
    for (const QString& entry : dir.entryList()) {
        const QByteArray name = entry.toLatin1();
        const qsizetype dot = name.lastIndexOf('.');
        if (name.size() <= 5 || dot < 0)
            continue;
        char letter = ' ';
        // For example, in "FXP_V123b.HEX" the dot is at 9 and the letter at 8, so digits start at
        // 5 and "123" is read up to the letter.
        qsizetype digits = dot - 3;
        const char before = dot > 0 ? name[dot - 1] : 0;
        if (before >= 'a' && before <= 'z') {
            letter = before;
            digits = dot - 4;
        } else if (before >= 'A' && before <= 'Z') {
            letter = char(before - 'A' + 'a');
            digits = dot - 4;
        }
        const bool variant = (wanted == ' ' && (letter == 'a' || letter == ' ')) || letter == wanted;
        if (!variant || digits < 0 || !isDigit(name[digits]))
            continue;
        int v = 0;
        for (qsizetype i = digits; i < name.size() && isDigit(name[i]); ++i)
            v = v * 10 + (name[i] - '0');
        // The comparison is strictly greater, so among equal versions the first name in
        // case-insensitive order is kept.
        if (!any || v > bestVersion) {
            any = true;
            bestVersion = v;
            bestLetter = letter;
            best = dir.filePath(entry);
        }
    }
    if (any) {
        version = bestVersion;
        found = bestLetter;
    }
    return best;
}
