/*
 * Carries out the computer-side file work on the local file system. Qt does the listings, volumes
 * and error texts; std::filesystem gives the answers Qt does not: whether any entry, even a
 * dangling link, holds a name, whether two paths are one file, and a rename that reports a
 * cross-device move. Paths pass through nativePath so both libraries see the same bytes. Failures
 * come back as return values or reason strings, never exceptions, and pasteFile hands every copy
 * to CopyFileWhole.
 */
#include "device/ComputerFiles.h"
#include "device/DeviceReplies.h"
#include "platform/WholeFile.h"

#include "util/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <filesystem>
#include <system_error>

namespace computerfiles {

namespace {

    std::filesystem::path nativePath(const QString& path)
    {
        // QFile::encodeName uses Qt's local file-name encoding, so a name with non-ASCII
        // characters reaches std::filesystem as the bytes Qt itself would open.
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

    // True when something (a file, a folder, a link even if dangling) has this name.
    bool nameTaken(const QString& path)
    {
        // symlink_status does not follow a link, so a dangling link still counts as taken; with
        // the error code nothing throws, and a status that could not be read counts as free.
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(nativePath(path), ec));
    }

    QStringList sortedEntries(const QString& folder, QDir::Filters filters)
    {
        // "." and ".." are dropped from every listing; sorting ignores case, so "b.txt" falls
        // between "A.txt" and "C.txt".
        return QDir(folder).entryList(filters | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    }

} // namespace

QStringList listFiles(const QString& folder)
{
    // Without QDir::System, FIFOs, sockets, device nodes and dangling links stay out; without
    // QDir::Hidden, so do dot-files.
    return sortedEntries(folder, QDir::Files);
}

std::vector<FolderRow> folderRows(const QString& folder)
{
    std::vector<FolderRow> rows;
    // cleanPath turns "/home//u/./docs/" into "/home/u/docs"; a relative path gives no rows at
    // all.
    const QString clean = QDir::cleanPath(folder);
    if (!clean.startsWith(QLatin1Char('/')))
        return rows;
    rows.push_back({ QStringLiteral("/"), QStringLiteral("/"), 0, clean == QLatin1String("/") });
    QString path;
    int depth = 0;
    // For "/home/u" this adds "/home" at depth 1 and "/home/u" at depth 2, marked current, so its
    // sub-folders go in at depth 3.
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        rows.push_back({ path, part, ++depth, path == clean });
    }
    for (const QString& sub : sortedEntries(clean, QDir::Dirs))
        rows.push_back({ DFC(clean, sub), sub, depth + 1, false });
    return rows;
}

QString nearestExistingFolder(const QString& folder)
{
    QString path = QDir::cleanPath(folder);
    if (!path.startsWith(QLatin1Char('/')))
        return QString();
    // Walks up one parent at a time: for "/a/b/c.txt", where only "/a" is a folder, the result is
    // "/a"; an existing file is stepped over like a missing name.
    while (!QFileInfo(path).isDir()) {
        if (path == QLatin1String("/"))
            return QString();
        path = QFileInfo(path).path();
    }
    return path;
}

QStringList places()
{
    QStringList list { QStringLiteral("/"), QDir::homePath() };
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        // Pseudo file systems (proc, sysfs, cgroups, overlay roots of containers) have no device node.
        if (volume.isValid() && volume.isReady() && volume.device().startsWith("/dev/"))
            list << volume.rootPath();
    }
    // The home folder may itself be "/" or a mount point, so it can appear twice before this.
    list.removeDuplicates();
    return list;
}

QString freeNewFileName(const QString& folder)
{
    QString name = QStringLiteral("New File.txt");
    // i counts the numbered names already tried: once "New File (9999).txt" is also taken, the
    // next pass has i = 10000 and gives up.
    for (int i = 1; nameTaken(DFC(folder, name)); ++i) {
        if (i > 9999)
            return QString();
        name = QStringLiteral("New File (%1).txt").arg(i);
    }
    return name;
}

bool createEmptyFile(const QString& path, QString* reason)
{
    QFile file(path);
    // NewOnly makes the open fail when anything has the name, so an existing file is never
    // truncated; the file closes empty when `file` goes out of scope.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
    if (reason)
        *reason = file.errorString();
    return false;
}

QString sizeCaption(const QStringList& paths, bool several)
{
    if (!several) {
        // value(0) gives an empty path for an empty list, so the info is always built; the
        // emptiness test still comes first.
        const QFileInfo info(paths.value(0));
        if (paths.isEmpty() || !info.exists())
            return QStringLiteral("Size = ?");
        return QStringLiteral("Size = %1").arg(info.size());
    }
    // Missing files leave both count and sum: three paths, one vanished, give "Size (2 files) =
    // …".
    int count = 0;
    qint64 sum = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.exists()) {
            ++count;
            sum += info.size();
        }
    }
    return QStringLiteral("Size (%1 files) = %2").arg(count).arg(sum);
}

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString loggerNameRefusal(const QString& name)
{
    const QString refusal = DeviceNameRefusal(name);
    if (refusal.isEmpty())
        return QString();
    return QStringLiteral("The file name \"%1\" cannot be used on the logger. %2").arg(name, refusal);
}

bool sameFile(const QString& a, const QString& b)
{
    std::error_code ec;
    // An error in examining either path makes the answer false rather than throwing.
    const bool same = std::filesystem::equivalent(nativePath(a), nativePath(b), ec);
    return !ec && same;
}

PasteOutcome pasteFile(const QString& source, const QString& folder, bool move)
{
    const QFileInfo from(source);
    // isFile follows links, so a link to a regular file is pasted; a folder or a vanished source
    // is skipped.
    if (!from.isFile())
        return PasteOutcome::SourceMissing;
    const QString target = DFC(folder, from.fileName());
    // Pasting into the file's own folder, even through a linked folder, would copy a file onto
    // itself, or move it and then delete it.
    if (sameFile(source, target))
        return PasteOutcome::SameFile;
    if (QFileInfo(target).isDir())
        return PasteOutcome::Failed;
    // Whole or not at all, with the source's permissions and modification time; a link of the target's
    // name is replaced itself.
    const auto copy = [&] {
        return CopyFileWhole(source, target, WholeFileWriter::Link::Replace, CopyKeeps::ModeAndTime);
    };
    if (move) {
        std::error_code ec;
        // On the same file system the rename replaces a target in one step; only a cross-device
        // error falls back to copying, and any other error leaves both files as they were.
        std::filesystem::rename(nativePath(source), nativePath(target), ec);
        if (!ec)
            return PasteOutcome::Done;
        if (ec != std::errc::cross_device_link || !copy())
            return PasteOutcome::Failed;
        // Reached only after the copy succeeded, so the source never goes before the target
        // exists.
        QFile::remove(source);
        return PasteOutcome::Done;
    }
    return copy() ? PasteOutcome::Done : PasteOutcome::Failed;
}

QString renameInFolder(const QString& folder, const QString& oldName, const QString& newName)
{
    if (oldName == newName)
        return {};
    if (newName.isEmpty())
        return QStringLiteral("The name is empty.");
    if (newName == QLatin1String(".") || newName == QLatin1String(".."))
        return QStringLiteral("\".\" and \"..\" are not names.");
    if (newName.contains(QLatin1Char('/')) || newName.contains(QChar(0)))
        return QStringLiteral("The name may not contain \"/\": a rename keeps the file in its folder.");
    if (!isPlainFileName(oldName))
        return QStringLiteral("\"%1\" is not a file of this folder.").arg(oldName);
    const QString to = DFC(folder, newName);
    // The system's rename would silently replace a file of the new name.
    if (nameTaken(to)) {
        return (QFileInfo(to).isDir() ? QStringLiteral("A folder of that name exists already:\n\n%1")
                                      : QStringLiteral("A file of that name exists already:\n\n%1"))
            .arg(newName);
    }
    QFile file(DFC(folder, oldName));
    if (file.rename(to))
        return {};
    return QStringLiteral("\"%1\" could not be renamed to \"%2\":\n\n%3")
        .arg(oldName, newName, file.errorString());
}

} // namespace computerfiles
