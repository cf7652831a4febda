#include "platform/LinkSafeFile.h"

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

void tell(QString* why, int error)
{
    if (why)
        *why = SystemReason(error);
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
    RegularFile opened = OpenRegular(native(path), O_RDWR | O_NOFOLLOW);
    switch (opened.result) {
    case FileRead::Read:
        return adopt(file, opened.fd, QIODevice::ReadWrite, why) ? FileOpen::Opened : FileOpen::Failed;
    case FileRead::Missing:
        return FileOpen::Missing;
    case FileRead::NotAFile:
        if (why)
            *why = opened.why;
        return FileOpen::Taken;
    case FileRead::Failed:
        break;
    }
    if (why)
        *why = opened.why;
    // A name that turned into a link, a folder or a device meanwhile, or a program that runs from the
    // file: no file to go on with.
    const int error = opened.error;
    const bool noFile
        = error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV || error == ETXTBSY;
    return noFile ? FileOpen::Taken : FileOpen::Failed;
}

QString WriteFailureReason(QFile& file)
{
    file.flush();
    return file.errorString();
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

namespace {

// The `n`-th numbered name of `path` (n from 1).
QString numberedName(const QString& path, NameNumbering numbering, int n)
{
    // The folder first, so a dot in a folder name is never taken for the extension.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (numbering == NameNumbering::Dash) {
        const QString base = dot > 0 ? name.left(dot) : name;
        const QString ext = dot > 0 ? name.mid(dot) : QString();
        return folder + base + QLatin1Char('-') + QString::number(n) + ext;
    }
    if (dot > 0 && name.left(dot).endsWith(QLatin1String(".tar")))
        dot -= 4;
    const QString mark = QStringLiteral(" (%1)").arg(n + 1);
    return folder + (dot > 0 ? name.left(dot) + mark + name.mid(dot) : name + mark);
}

} // namespace

QString TakeFreeName(
    const QString& path, NameNumbering numbering, const std::function<FileOpen(const QString&)>& take)
{
    QString candidate = path;
    for (int n = 1;; ++n) {
        switch (take(candidate)) {
        case FileOpen::Opened:
            return candidate;
        case FileOpen::Taken:
            break;
        case FileOpen::Missing:
        case FileOpen::Failed:
            return QString();
        }
        candidate = numberedName(path, numbering, n);
    }
}

QString FreeName(const QString& path, NameNumbering numbering)
{
    return TakeFreeName(path, numbering,
        [](const QString& candidate) { return PathTaken(candidate) ? FileOpen::Taken : FileOpen::Opened; });
}
