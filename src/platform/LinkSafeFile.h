#pragma once
// Creating and opening the files that arrive from outside (a transfer, a download) in the user's
// folders without being led elsewhere: nothing here follows a symlink at the last part of a path, and
// nothing takes the place of a file that appeared after its name was chosen. Every call opens the QFile
// it is given on a descriptor of its own, so the QFile has no name: callers keep the path themselves.
#include <QString>

class QFile;

enum class FileOpen {
    Opened,
    Missing, // nothing of that name is there
    Taken, // something is there that may not be used: anything for a new file, a link or other non-file
    Failed, // the system refused (a full disk, a read-only folder, no permission ...)
};

// Something of that name is there, a link that leads nowhere included.
bool PathTaken(const QString& path);

// Creates `path` as a new, empty file and opens `file` on it for writing: Taken when anything of that
// name is there already. `why` gets the system's reason of a failure.
FileOpen CreateNewFile(QFile& file, const QString& path, QString* why = nullptr);

// Opens `path` for reading and writing only when it is a regular file itself (to go on with it): Taken
// for a link, a folder, a device or a pipe, Missing when nothing is there.
FileOpen OpenRegularFile(QFile& file, const QString& path, QString* why = nullptr);

// Creates a new, hidden file in the folder of `target` and opens `file` on it for writing: the data
// that is to take `target`'s place once it is whole. It gets the permissions of a regular file at
// `target`. Its path, or the empty text.
QString CreateFileBeside(QFile& file, const QString& target, QString* why = nullptr);

// The system's reason why a write to `file` failed ("No space left on device"): a buffered write that
// fails reports no reason of its own, a flush of what it kept does.
QString WriteFailureReason(QFile& file);

// Writes what `file` holds through to the disk before it is put in another file's place.
bool SyncToDisk(QFile& file, QString* why = nullptr);

// Puts the file `from` in the place of `to`, whatever is there: a link is replaced itself, never the
// file it leads to.
bool ReplaceFile(const QString& from, const QString& to, QString* why = nullptr);

// Gives the file `from` the name `to` only when nothing of that name is there (Taken otherwise).
FileOpen MoveToNewName(const QString& from, const QString& to, QString* why = nullptr);
