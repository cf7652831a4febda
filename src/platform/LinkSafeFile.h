#pragma once
// Creating and opening the files that arrive from outside (a transfer, a download) in the user's
// folders without being led elsewhere: nothing here follows a symlink at the last part of a path, and
// nothing takes the place of a file that appeared after its name was chosen; the next free name beside
// a taken one. A file that replaces another is written by WholeFileWriter. Every call opens the QFile
// it is given on a descriptor of its own, so the QFile has no name: callers keep the path themselves.
#include <QString>
#include <functional>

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

// The system's reason why a write to `file` failed ("No space left on device"): a buffered write that
// fails reports no reason of its own, a flush of what it kept does.
QString WriteFailureReason(QFile& file);

// Gives the file `from` the name `to` only when nothing of that name is there (Taken otherwise).
FileOpen MoveToNewName(const QString& from, const QString& to, QString* why = nullptr);

// How a taken name is numbered to find a free one beside it.
enum class NameNumbering {
    Dash, // "a.txt", "a-1.txt", "a-2.txt" ...: the extension is what follows the name's last dot
    Bracket, // "a.txt", "a (2).txt", "a (3).txt" ...: a ".tar.gz"-like double extension stays whole
};

// Offers `take` the path, then its numbered names in turn, while it answers Taken; gives the path it
// took (Opened), or the empty text when it answered Missing or Failed. `take` creates, moves or only
// looks; a name that is taken between a look and a take is thus passed by as well.
QString TakeFreeName(
    const QString& path, NameNumbering numbering, const std::function<FileOpen(const QString&)>& take);

// The first of those names that nothing has, a link that leads nowhere included.
QString FreeName(const QString& path, NameNumbering numbering);
