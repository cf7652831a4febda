#include "platform/LinkSafeFile.h"

#include "platform/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries of a hidden name beside a file before giving up: each fails only when the name is taken.
constexpr int BesideNameTries = 100;
// Characters of the target's name that the hidden name beside it keeps.
constexpr int MaxBesideStem = 64;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

void tell(QString* why, int error)
{
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(error));
}

// Hands `fd` to `file`; the descriptor is closed in any case once the file is done with.
bool adopt(QFile& file, UniqueFd& fd, QIODevice::OpenMode mode, QString* why)
{
    if (file.isOpen())
        file.close();
    if (!file.open(fd.get(), mode, QFileDevice::AutoCloseHandle)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    fd.release();
    return true;
}

} // namespace

bool PathTaken(const QString& path)
{
    struct stat st { };
    return ::lstat(native(path).constData(), &st) == 0;
}

FileOpen CreateNewFile(QFile& file, const QString& path, QString* why)
{
    // O_EXCL with O_CREAT refuses any name that is there, a link of it (dangling or not) included.
    UniqueFd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        const int error = errno;
        if (error == EEXIST)
            return FileOpen::Taken;
        tell(why, error);
        return FileOpen::Failed;
    }
    if (!adopt(file, fd, QIODevice::WriteOnly, why)) {
        ::unlink(native(path).constData());
        return FileOpen::Failed;
    }
    return FileOpen::Opened;
}

FileOpen OpenRegularFile(QFile& file, const QString& path, QString* why)
{
    // Without blocking or taking a terminal, in case the name stands for a pipe or a device: those are
    // only looked at, never used.
    UniqueFd fd(::open(native(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT)
            return FileOpen::Missing;
        // ELOOP: the name is a link. ENXIO, EISDIR and the like: it is no file to go on with.
        if (error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV || error == ETXTBSY) {
            tell(why, error);
            return FileOpen::Taken;
        }
        tell(why, error);
        return FileOpen::Failed;
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) {
        tell(why, errno);
        return FileOpen::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        tell(why, EINVAL);
        return FileOpen::Taken;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return adopt(file, fd, QIODevice::ReadWrite, why) ? FileOpen::Opened : FileOpen::Failed;
}

QString CreateFileBeside(QFile& file, const QString& target, QString* why)
{
    const QFileInfo info(target);
    // Short enough for the longest name a folder takes, with the dot and the letters added.
    const QString stem
        = info.absolutePath() + QLatin1String("/.") + info.fileName().left(MaxBesideStem) + QLatin1Char('.');
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < BesideNameTries; ++attempt) {
        QString path = stem;
        for (int i = 0; i < 6; ++i)
            path += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
        const QByteArray name = native(path);
        UniqueFd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            tell(why, errno);
            return QString();
        }
        // The new file keeps what the old one allowed (a file only its owner may read stays so).
        struct stat st { };
        if (::lstat(native(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::fchmod(fd.get(), st.st_mode & 0777);
        if (!adopt(file, fd, QIODevice::WriteOnly, why)) {
            ::unlink(name.constData());
            return QString();
        }
        return path;
    }
    tell(why, EEXIST);
    return QString();
}

QString WriteFailureReason(QFile& file)
{
    file.flush();
    return file.errorString();
}

bool SyncToDisk(QFile& file, QString* why)
{
    if (!file.flush()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    if (::fsync(file.handle()) != 0) {
        tell(why, errno);
        return false;
    }
    return true;
}

bool ReplaceFile(const QString& from, const QString& to, QString* why)
{
    // rename() takes the place of the name itself: a link there goes, what it led to stays.
    if (std::rename(native(from).constData(), native(to).constData()) != 0) {
        tell(why, errno);
        return false;
    }
    return true;
}

FileOpen MoveToNewName(const QString& from, const QString& to, QString* why)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return FileOpen::Opened;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system that cannot rename without replacing: a second name refuses to take a taken
        // one too, and the first name then goes.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return FileOpen::Opened;
        }
        error = errno;
    }
    if (error == EEXIST)
        return FileOpen::Taken;
    tell(why, error);
    return FileOpen::Failed;
}
