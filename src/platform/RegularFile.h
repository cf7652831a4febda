#pragma once
// Opening and reading only regular files, and the system's words for a failure. A name may stand for a
// pipe, a device or a folder, put there by mistake or on purpose: those are looked at and never opened,
// so nothing waits for a pipe's other end and no serial line changes because it was opened.
#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <fcntl.h>

// The system's words for an error number ("No space left on device").
QString SystemReason(int error);

// What an open or a read of a regular file found at its path.
enum class FileRead {
    Read, // opened (and, for a read, read whole)
    Missing, // nothing of that name, or a link that leads nowhere
    NotAFile, // a folder, a pipe, a device or a socket, or a link where links are not followed
    Failed, // the system refused (no permission, an I/O error)
};

// An open regular file, or why there is none.
struct RegularFile {
    FileRead result = FileRead::Failed;
    UniqueFd fd; // open, and blocking, when result is Read
    int error = 0; // the system's error number when it refused; 0 for what stands there instead
    QString why; // what stands there instead ("it is a pipe (FIFO)"), or the system's reason
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY or O_RDWR, with O_NOFOLLOW a link counts as no file)
// only when it is a regular file: a look first, an open that neither waits for a pipe's other end nor
// takes a terminal, and a look at what was opened, in case something else took the name in between.
// A relative path starts at the folder `folderFd`.
RegularFile OpenRegular(const QByteArray& path, int flags, int folderFd = AT_FDCWD);

// Reads the whole file at `path` (see OpenRegular; a link to a file is followed). `why` gets what stands
// there instead or the system's reason; anything but Read leaves `bytes` empty.
FileRead ReadRegularFile(const QString& path, QByteArray& bytes, QString* why = nullptr);
// True when `path` is a regular file that opens for reading and writing.
bool OpensForReadAndWrite(const QString& path);
