/*
 * Lists a single folder with opendir, readdir and fnmatch. Each entry is classified with lstat, so
 * a link is never mistaken for a real folder. The moves and copies work on raw POSIX descriptors,
 * and encoded turns every QString into the local 8-bit name that system calls take. resolved
 * compares canonical paths even for paths that do not exist yet, which lets IsSameOrInside refuse
 * a copy or move into its own source.
 */
#include "FileSearch.h"

#include "util/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Closes the descriptor on scope exit, so every early return in copyBytes releases both files.
// Copying is deleted so that no descriptor is closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f)
        : fd(f)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// write may write fewer bytes than asked or be interrupted by a signal, so this loops until every
// byte is written and retries on EINTR.
bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool copyBytes(const QString& from, const QString& to, bool failIfExists, bool syncAfter)
{
    Fd in(::open(encoded(from).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info { };
    // Only regular files are copied; a folder, device or pipe as source makes the copy fail.
    if (in.fd < 0 || fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // With O_EXCL, an existing destination makes open fail and is left untouched; without it, the
    // destination is truncated. The mode passed here is still reduced by the umask.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    Fd out(::open(encoded(to).constData(), flags, info.st_mode & 07777));
    if (out.fd < 0)
        return false;
    std::unique_ptr<char[]> buffer(new char[65536]);
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.get(), 65536);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!writeAll(out.fd, buffer.get(), n))
            return false;
    }
    // This sets the source's exact permission bits, which the umask may have cleared at creation.
    // Its result and that of futimens are ignored, so the copy still counts as done if they fail.
    fchmod(out.fd, info.st_mode & 07777);
    // The times are set after the last write, because writing would update the modification time
    // again.
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    futimens(out.fd, times);
    // Only the cross-device move asks for fsync, so the bytes are on disk before its source is
    // removed.
    if (syncAfter && fsync(out.fd) != 0)
        return false;
    return true;
}

// For example, "/a/link/new/f", where "new" does not exist, walks up to "/a/link" with "/new/f"
// left over. If the link resolves to "/real", the result is "/real/new/f". A relative path is made
// absolute first.
QString resolved(const QString& path)
{
    // The deepest existing ancestor is resolved through links; the rest is appended as written.
    QString rest;
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(slash) + rest;
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath gives an empty string when it cannot resolve the path, so the unresolved
    // path is used instead.
    if (canonical.isEmpty())
        canonical = existing;
    return QDir::cleanPath(canonical + rest);
}

} // namespace

SplitMask SplitSearchMask(const QString& mask)
{
    const int slash = mask.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return { QString(), mask };
    return { slash == 0 ? QStringLiteral("/") : mask.left(slash), mask.mid(slash + 1) };
}

std::vector<FoundEntry> FindMatches(const QString& mask, SearchKind kind)
{
    std::vector<FoundEntry> found;
    const SplitMask split = SplitSearchMask(mask);
    // fnmatch's "*.*" would need a dot, so it is replaced by "*" to match names without one.
    const QByteArray pattern
        = split.pattern == QLatin1String("*.*") ? QByteArray("*") : encoded(split.pattern);
    const QString folder = split.folder.isEmpty() ? QStringLiteral(".") : split.folder;
    std::unique_ptr<DIR, DirCloser> dir(opendir(encoded(folder).constData()));
    if (!dir || pattern.isEmpty())
        return found;
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (fnmatch(pattern.constData(), name, FNM_CASEFOLD) != 0)
            continue;
        const QString qname = QFile::decodeName(name);
        const QByteArray full = encoded(DFC(split.folder, qname));
        struct stat info { };
        // lstat describes the link itself, so a link to a folder gets isFolder false; stat follows
        // the link only to set isLinkToFolder.
        if (lstat(full.constData(), &info) != 0)
            continue;
        FoundEntry e;
        e.name = qname;
        e.isFolder = S_ISDIR(info.st_mode);
        if (S_ISLNK(info.st_mode)) {
            struct stat target { };
            e.isLinkToFolder = ::stat(full.constData(), &target) == 0 && S_ISDIR(target.st_mode);
        }
        // S_ISREG on the lstat result also leaves out every symbolic link, even one to a regular
        // file.
        if (kind == SearchKind::PlainFiles && (!S_ISREG(info.st_mode) || name[0] == '.'))
            continue;
        found.push_back(e);
    }
    return found;
}

bool MoveFileReplacing(const QString& from, const QString& to)
{
    const QByteArray src = encoded(from);
    const QByteArray dst = encoded(to);
    // rename replaces the destination in one step within a file system. Only EXDEV, a different
    // file system, falls back to copying; any other error fails.
    if (::rename(src.constData(), dst.constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    struct stat info { };
    if (lstat(src.constData(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode)) {
        // A link moves as a link: its target stays where it is.
        QByteArray target(int(info.st_size) + 1, 0);
        const ssize_t n = readlink(src.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return false;
        target.truncate(int(n));
        ::unlink(dst.constData());
        if (symlink(target.constData(), dst.constData()) != 0)
            return false;
    } else if (!copyBytes(from, to, false, true)) {
        return false;
    }
    // The source is removed only after the link or the flushed copy exists at the destination.
    return ::unlink(src.constData()) == 0;
}

bool CopyFileKeepingTime(const QString& from, const QString& to, bool failIfExists)
{
    return copyBytes(from, to, failIfExists, false);
}

bool IsSameOrInside(const QString& path, const QString& folder)
{
    const QString p = resolved(path);
    const QString f = resolved(folder);
    // The added '/' stops "/data2" from counting as inside "/data". A root folder already ends
    // with '/'.
    return p == f || p.startsWith(f == QLatin1String("/") ? f : f + QLatin1Char('/'));
}

bool PathExists(const QString& path)
{
    struct stat info { };
    return lstat(encoded(path).constData(), &info) == 0;
}

bool IsRealFolder(const QString& path)
{
    struct stat info { };
    return lstat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeFolder(const QString& path)
{
    // A failed mkdir still counts as success when a real folder is already there. The mode 0777 is
    // reduced by the umask.
    return ::mkdir(encoded(path).constData(), 0777) == 0 || IsRealFolder(path);
}
