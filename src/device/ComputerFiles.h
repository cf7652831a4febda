#pragma once
// The computer's own files as the device tab's computer-side pane works them: synchronous folder
// reads, the free "New File" name, the size line, and the copy, move, rename and delete that replace a
// target only once its new content is complete, so a failure never costs the user a file.
#include <QString>
#include <QStringList>
#include <vector>

namespace computerfiles {

// The files a folder lists: regular files and links to them, without dot-files, FIFOs, sockets or
// device nodes (opening those can block or never end); sorted by name ignoring case.
QStringList listFiles(const QString& folder);

// One row of the folder list: the path it opens, the name it shows, how deep it is indented.
struct FolderRow {
    QString path;
    QString label;
    int depth = 0;
    bool current = false; // the shown folder itself
};
// The rows of the folder list for `folder` (absolute): "/", each folder on the way down to it, the
// folder itself, then its sub-folders without dot-folders, sorted ignoring case.
std::vector<FolderRow> folderRows(const QString& folder);

// The folder itself when it exists, else its nearest existing ancestor; empty when none (a relative
// or empty path).
QString nearestExistingFolder(const QString& folder);

// The places offered in place of drive letters: "/", the home folder and the mounted volumes that
// are real file systems; each once.
QStringList places();

// The first name free in `folder` among "New File.txt", "New File (1).txt" ... "New File (9999).txt";
// empty when all are taken.
QString freeNewFileName(const QString& folder);
// Creates an empty file that must not exist yet; false, with the system's reason, when it exists or
// cannot be made.
bool createEmptyFile(const QString& path, QString* reason = nullptr);

// The popup's information line for the files named: "Size = n" for one existing file, "Size = ?" for
// none or a missing one; with `several`, "Size (count files) = sum" over the files that exist.
QString sizeCaption(const QStringList& paths, bool several);

// A name that stays in its folder: not empty, ".", ".." and without '/' or NUL.
bool isPlainFileName(const QString& name);

// Why a computer file's name cannot become a file name on the logger, or empty when it can: the
// logger's own name rule (DeviceNameRefusal), worded for the file.
QString loggerNameRefusal(const QString& name);

// True when both paths name one file (the same device and inode, links followed): a folder reached
// through a symbolic link, or a hard link, is caught where comparing names would not be.
bool sameFile(const QString& a, const QString& b);

// What became of one pasted file.
enum class PasteOutcome {
    Done,
    SourceMissing, // the source no longer exists (or is not a file): skipped
    SameFile, // the target is the source itself: nothing moved, nothing deleted
    Failed, // nothing changed: the source and any existing target are as they were
};

// Moves (or copies) `source` into `folder` under its own name. An existing target is replaced only
// when the new content is complete: a copy goes to a temporary file beside the target first, which
// then takes the target's name in one step; a move renames on the same file system and otherwise
// copies so, removing the source only after the target is in place.
PasteOutcome pasteFile(const QString& source, const QString& folder, bool move);

// Renames a file within its folder. Gives why it did not, or empty when the file has the new name
// (also when it had it already): a name that is not plain or that exists already is refused, and a
// name the file system refuses gives the system's reason. Nothing changes when it does not rename.
QString renameInFolder(const QString& folder, const QString& oldName, const QString& newName);

} // namespace computerfiles
