#include "device/DevicePaste.h"

#include "device/ComputerFiles.h"

#include <QFileInfo>
#include <algorithm>
#include <initializer_list>

namespace devicepaste {

namespace {

    // One row of a paste's decision table: the list, the step it starts and what the panel says.
    struct PasteRow {
        const QStringList* list;
        int step;
        const char* info2;
    };

    // The first row whose list holds an item decides; none when all are empty.
    PastePlan firstFilled(std::initializer_list<PasteRow> rows)
    {
        for (const PasteRow& row : rows) {
            if (!row.list->isEmpty())
                return PastePlan { row.step, *row.list, QString::fromLatin1(row.info2) };
        }
        return {};
    }

    // The device folder a file path lies in: "/" for "/name".
    QString parentOf(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }

} // namespace

QString deviceFilePath(const QString& folder, const QString& name)
{
    if (folder == QLatin1String("/") || folder.isEmpty())
        return QLatin1Char('/') + name;
    return folder + QLatin1Char('/') + name;
}

QStringList fileItems(const QString& folder, const QStringList& names, int firstRow, int lastRow)
{
    QStringList items;
    for (int row = std::max(firstRow, 0); row <= lastRow && row < names.size(); ++row)
        items << deviceFilePath(folder, names[row]);
    return items;
}

QStringList folderItems(const QStringList& treePaths, int firstRow, int lastRow)
{
    QStringList items;
    for (int row = std::max(firstRow, 1); row <= lastRow && row < treePaths.size(); ++row)
        items << treePaths[row];
    return items;
}

Question deleteFilesQuestion(int n)
{
    const QString what = n == 1 ? QStringLiteral("this file") : QStringLiteral("%1 files").arg(n);
    return { QStringLiteral("DELETE FILES?"),
        QStringLiteral("Are you sure you want to delete %1?\n\nThis CANNOT be undone!").arg(what) };
}

Question deleteFoldersQuestion(int n)
{
    const QString what = n == 1 ? QStringLiteral("this directory") : QStringLiteral("%1 directories").arg(n);
    return { QStringLiteral("DELETE DIRECTORIES?"),
        QStringLiteral("Are you sure you want to delete %1?\n\nThis CANNOT be undone!").arg(what) };
}

PastePlan planFilePaste(const QStringList& fxFileCut, const QStringList& fxFileCopy,
    const QStringList& pcFileCut, const QStringList& pcFileCopy)
{
    return firstFilled(
        { { &fxFileCut, StepMoveFiles, "(Pasting)" }, { &fxFileCopy, StepCopyFiles, "(Copying)" },
            { &pcFileCut, StepSendAndDelete, "(Pasting)" }, { &pcFileCopy, StepSend, "(Copying)" } });
}

PastePlan planFolderPaste(const QStringList& fxDirCut, const QStringList& fxDirCopy)
{
    return firstFilled(
        { { &fxDirCut, StepMoveFolders, "(Pasting)" }, { &fxDirCopy, StepCopyFolders, "(Copying)" } });
}

bool isWithin(const QString& path, const QString& folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.compare(folder, Qt::CaseInsensitive) == 0
        || (path.startsWith(folder, Qt::CaseInsensitive) && path.size() > folder.size()
            && path[folder.size()] == QLatin1Char('/'));
}

QStringList withoutNested(const QStringList& folders)
{
    QStringList kept;
    for (int i = 0; i < folders.size(); ++i) {
        bool nested = false;
        for (int j = 0; j < folders.size() && !nested; ++j) {
            // Of two equal entries the first stays.
            const bool same = folders[i].compare(folders[j], Qt::CaseInsensitive) == 0;
            nested = j != i && isWithin(folders[i], folders[j]) && (!same || j < i);
        }
        if (!nested)
            kept << folders[i];
    }
    return kept;
}

QStringList deepestFirst(const QStringList& folders)
{
    QStringList sorted = folders;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    return sorted;
}

QString folderPasteRefusal(const QStringList& folders, const QString& target)
{
    for (const QString& folder : folders) {
        if (isWithin(target, folder))
            return QStringLiteral(
                "The folder \"%1\" cannot be put into itself or into one of its own folders.")
                .arg(folder);
    }
    return QString();
}

QStringList withoutOwnFolder(const QStringList& files, const QString& target)
{
    QStringList kept;
    for (const QString& file : files) {
        if (parentOf(file).compare(target, Qt::CaseInsensitive) != 0)
            kept << file;
    }
    return kept;
}

QString sendRefusal(const QStringList& computerFiles)
{
    for (const QString& path : computerFiles) {
        const QString refusal = computerfiles::loggerNameRefusal(QFileInfo(path).fileName());
        if (!refusal.isEmpty())
            return refusal;
    }
    return QString();
}

} // namespace devicepaste
