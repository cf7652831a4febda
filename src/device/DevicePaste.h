#pragma once
// The device pane's cut, copy, paste and delete without widgets: the device paths a grid range
// gives, the questions asked before a delete, which session step a paste starts and what the
// progress panel shows, and the names a move leaves out or a send to the logger refuses. Folders
// moved into themselves and parents listed with their children are the session's own checks.
#include "device/DeviceSession.h"

#include <QString>
#include <QStringList>

namespace devicepaste {

// A device file's full path: "folder/name", or "/name" in the root "/".
QString deviceFilePath(const QString& folder, const QString& name);
// The files of rows first..last of the file grid (rows without an entry add nothing).
QStringList fileItems(const QString& folder, const QStringList& names, int firstRow, int lastRow);
// The folders of rows first..last of the folder tree; row 0, the root, is never taken.
QStringList folderItems(const QStringList& treePaths, int firstRow, int lastRow);

// The question asked before deleting device files or folders (at least one), given as the names to
// show: one is named, more are counted.
struct Question {
    QString title;
    QString text;
};
Question deleteFilesQuestion(const QStringList& shownNames);
Question deleteFoldersQuestion(const QStringList& shownNames);

// What a paste does: the step it starts on which list (none when every list is empty), and the
// progress panel, shown only for more than one item.
struct PastePlan {
    int step = 0;
    QStringList items;
    QString info2; // "(Pasting)" or "(Copying)"
    bool showPanel() const { return items.size() > 1; }
    QString info1() const { return QStringLiteral("(1 of %1)").arg(items.size()); }
};
// Paste into the file list: the first list that holds an item decides.
PastePlan planFilePaste(const QStringList& fxFileCut, const QStringList& fxFileCopy,
    const QStringList& pcFileCut, const QStringList& pcFileCopy);
// Paste into the folder tree: folders only.
PastePlan planFolderPaste(const QStringList& fxDirCut, const QStringList& fxDirCopy);

// The files of a move without those already in `target`: moving a file onto itself is left out.
QStringList withoutOwnFolder(const QStringList& files, const QString& target);
// The computer files of a paste whose names the target folder already holds (`listedNames`, the
// logger's listing of it; the logger's names match without regard to case), in the paste's order.
QStringList existingOnLogger(const QStringList& computerFiles, const QStringList& listedNames);
// The question before a paste replaces the logger files of these names (at least one) in `folder`.
Question replaceFilesQuestion(const QString& folder, const QStringList& names);
// The files of a paste without `skipped`.
QStringList without(const QStringList& files, const QStringList& skipped);

// Why computer files cannot be sent to the logger (the first name the logger cannot take); empty when
// all can.
QString sendRefusal(const QStringList& computerFiles);

// What became of a paste between the panes that a change of the link stopped in session step `state`;
// empty for a step that pastes nothing between them.
QString pasteStoppedByLinkChange(int state);

} // namespace devicepaste
