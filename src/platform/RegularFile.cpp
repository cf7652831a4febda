/*
 * Turns a path into an open regular-file descriptor, or into a reason why there is none.
 * OpenRegular does the checks, and ReadRegularFile and OpensForReadAndWrite build on it. The
 * reason text comes either from the type found at the path or from strerror of the call that
 * failed.
 */
#include "RegularFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The link case arises only when the look does not follow links (O_NOFOLLOW).
QString whatStandsThere(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe (FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("it is a link");
    return QStringLiteral("it is not a regular file");
}

RegularFile refused(FileRead result, int error, const QString& why)
{
    RegularFile file;
    file.result = result;
    file.error = error;
    file.why = why;
    return file;
}

RegularFile systemRefused(int error)
{
    // ENOTDIR counts as missing: "notes.txt/x" fails that way when notes.txt is a file.
    const bool missing = error == ENOENT || error == ENOTDIR;
    return refused(missing ? FileRead::Missing : FileRead::Failed, error, SystemReason(error));
}

} // namespace

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

RegularFile OpenRegular(const QByteArray& path, int flags, int folderFd)
{
    const bool follow = !(flags & O_NOFOLLOW);
    struct stat st { };
    if (::fstatat(folderFd, path.constData(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return systemRefused(errno);
    if (!S_ISREG(st.st_mode))
        return refused(FileRead::NotAFile, 0, whatStandsThere(st.st_mode));
    RegularFile file;
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO took the name after the look.
    // It is cleared again once the descriptor is known to be a regular file, so reads block
    // normally.
    file.fd.reset(::openat(folderFd, path.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd.valid())
        return systemRefused(errno);
    if (::fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refused(FileRead::NotAFile, 0, whatStandsThere(st.st_mode));
    ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
    file.result = FileRead::Read;
    return file;
}

FileRead ReadRegularFile(const QString& path, QByteArray& bytes, QString* why)
{
    bytes.clear();
    RegularFile file = OpenRegular(QFile::encodeName(path), O_RDONLY);
    if (file.result == FileRead::Read) {
        // Reads in 64 KiB steps until end of file. An interrupted read is retried; any other error
        // ends the read as Failed.
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(file.fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, n);
            } else if (n == 0) {
                return FileRead::Read;
            } else if (errno != EINTR) {
                const int error = errno;
                bytes.clear();
                file = refused(FileRead::Failed, error, SystemReason(error));
                break;
            }
        }
    }
    if (why)
        *why = file.why;
    return file.result;
}

bool OpensForReadAndWrite(const QString& path)
{
    return OpenRegular(QFile::encodeName(path), O_RDWR).result == FileRead::Read;
}
