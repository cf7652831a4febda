/*
 * Turns the device pane's selections and clipboard lists into what the session and its dialogs
 * need, as functions over strings that keep no state. Grid and tree row ranges become device
 * paths, with '/' as separator and "/" as the root. The clipboard lists are tried in a fixed order
 * to pick the session step and the panel caption. Computer files are filtered against the logger's
 * listing and name rules before a send, and a step a link change stopped becomes a message on what
 * the files were left as.
 */
#include "device/DevicePaste.h"

#include "device/ComputerFiles.h"

#include <QFileInfo>
#include <algorithm>
#include <initializer_list>

namespace devicepaste {

namespace {

    // One row of a paste's decision table: the list, the step it starts and what the panel says.
    struct PasteRow {
        // Points at the caller's list; it stays valid only for the firstFilled call that the
        // braced rows are built for.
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
        // Step 0 with no items, so showPanel() is false and nothing starts.
        return {};
    }

    // The device folder a file path lies in: "/" for "/name".
    QString parentOf(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // "/a/b.txt" gives "/a"; "/b.txt" (slash at 0) and "b.txt" (no slash) both give "/".
        return slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }

} // namespace

QString deviceFilePath(const QString& folder, const QString& name)
{
    // An empty folder counts as the root, so the result always begins with '/'.
    if (folder == QLatin1String("/") || folder.isEmpty())
        return QLatin1Char('/') + name;
    return folder + QLatin1Char('/') + name;
}

QStringList fileItems(const QString& folder, const QStringList& names, int firstRow, int lastRow)
{
    QStringList items;
    // A negative first row starts at 0, and rows past the list stop the loop: rows 2..5 of three
    // names give one path; first > last gives none.
    for (int row = std::max(firstRow, 0); row <= lastRow && row < names.size(); ++row)
        items << deviceFilePath(folder, names[row]);
    return items;
}

QStringList folderItems(const QStringList& treePaths, int firstRow, int lastRow)
{
    QStringList items;
    // Row 0 of the tree is the root "/", which no cut, copy or delete may take.
    for (int row = std::max(firstRow, 1); row <= lastRow && row < treePaths.size(); ++row)
        items << treePaths[row];
    return items;
}

namespace {

QString deleteQuestion(const QStringList& shownNames, const QString& one, const QString& many)
{
    // The two-argument arg fills %1 and %2 in one pass, so a shown name holding "%1" is not filled
    // in again; with several, the count goes into `many` before it is placed.
    if (shownNames.size() == 1)
        return QStringLiteral("Are you sure you want to delete %1?\n\n%2\n\nThis CANNOT be undone!")
            .arg(one, shownNames[0]);
    return QStringLiteral("Are you sure you want to delete %1?\n\nThis CANNOT be undone!")
        .arg(many.arg(shownNames.size()));
}

} // namespace

Question deleteFilesQuestion(const QStringList& shownNames)
{
    return { QStringLiteral("DELETE FILES?"),
        deleteQuestion(shownNames, QStringLiteral("this file"), QStringLiteral("%1 files")) };
}

Question deleteFoldersQuestion(const QStringList& shownNames)
{
    return { QStringLiteral("DELETE DIRECTORIES?"),
        deleteQuestion(shownNames, QStringLiteral("this directory"), QStringLiteral("%1 directories")) };
}

PastePlan planFilePaste(const QStringList& fxFileCut, const QStringList& fxFileCopy,
    const QStringList& pcFileCut, const QStringList& pcFileCopy)
{
    // The order decides when several lists are filled: a dsMoveFiles list wins over a dsCopyFiles
    // one, and both win over the two sends.
    return firstFilled({ { &fxFileCut, dsMoveFiles, "(Pasting)" }, { &fxFileCopy, dsCopyFiles, "(Copying)" },
        { &pcFileCut, dsSendCutFiles, "(Pasting)" }, { &pcFileCopy, dsSendCopiedFiles, "(Copying)" } });
}

PastePlan planFolderPaste(const QStringList& fxDirCut, const QStringList& fxDirCopy)
{
    return firstFilled(
        { { &fxDirCut, dsMoveFolders, "(Pasting)" }, { &fxDirCopy, dsCopyFolders, "(Copying)" } });
}

QStringList withoutOwnFolder(const QStringList& files, const QString& target)
{
    QStringList kept;
    for (const QString& file : files) {
        // Compared without regard to case: "/DATA/a.txt" pasted into "/data" is left out.
        if (parentOf(file).compare(target, Qt::CaseInsensitive) != 0)
            kept << file;
    }
    return kept;
}

QStringList existingOnLogger(const QStringList& computerFiles, const QStringList& listedNames)
{
    QStringList existing;
    for (const QString& path : computerFiles) {
        // toLatin1 turns a character outside Latin-1 into '?'; SameDeviceName then folds Latin-1
        // letters, so "Ä.txt" matches a listed "ä.TXT".
        const QByteArray name = QFileInfo(path).fileName().toLatin1();
        const bool listed = std::any_of(listedNames.begin(), listedNames.end(),
            [&name](const QString& listedName) { return SameDeviceName(listedName.toLatin1(), name); });
        if (listed)
            existing << path;
    }
    return existing;
}

Question replaceFilesQuestion(const QString& folder, const QStringList& names)
{
    const bool one = names.size() == 1;
    return { QStringLiteral("REPLACE FILES?"),
        QStringLiteral("The Ferrox folder \"%1\" already holds %2:\n\n%3\n\nDo you want to replace %4?\n\n"
                       "No pastes the other files only.")
            .arg(folder, one ? QStringLiteral("a file of this name") : QStringLiteral("files of these names"),
                names.join(QLatin1Char('\n')), one ? QStringLiteral("it") : QStringLiteral("them")) };
}

QStringList without(const QStringList& files, const QStringList& skipped)
{
    QStringList kept;
    // An exact, case-sensitive match of the whole path.
    for (const QString& file : files)
        if (!skipped.contains(file))
            kept << file;
    return kept;
}

QString sendRefusal(const QStringList& computerFiles)
{
    for (const QString& path : computerFiles) {
        // Only the file's own name is checked, not the computer folders it lies in; the first
        // refusal stops the search.
        const QString refusal = computerfiles::loggerNameRefusal(QFileInfo(path).fileName());
        if (!refusal.isEmpty())
            return refusal;
    }
    return QString();
}

QString pasteStoppedByLinkChange(int state)
{
    const QString stopped = QStringLiteral("ERROR: %1 was stopped by the change of the link.\n\n%2");
    switch (state) {
    case dsFetchCopiedFiles:
        return stopped.arg(QStringLiteral("Copying the files from the Ferrox"),
            QStringLiteral("The Ferrox keeps its files as they were."));
    case dsFetchCutFiles:
        // Nothing is deleted on the logger before every file of the list has been fetched.
        return stopped.arg(QStringLiteral("Moving the files from the Ferrox"),
            QStringLiteral("The Ferrox keeps its files as they were: none was deleted on it."));
    // The fetch was complete; only the deleting on the logger was cut short.
    case dsDeleteFetchedFiles:
        return stopped.arg(QStringLiteral("Moving the files from the Ferrox"),
            QStringLiteral("They had all arrived whole on the computer; some of them may still be on the "
                           "Ferrox as well."));
    case dsSendCopiedFiles:
        return stopped.arg(QStringLiteral("Copying the files to the Ferrox"),
            QStringLiteral("The computer keeps its files as they were."));
    case dsSendCutFiles:
        return stopped.arg(QStringLiteral("Moving the files to the Ferrox"),
            QStringLiteral("The files not yet stored whole on the Ferrox stay on the computer."));
    // Every other step, such as a move within the logger, pastes nothing between the panes.
    default:
        return {};
    }
}

} // namespace devicepaste
