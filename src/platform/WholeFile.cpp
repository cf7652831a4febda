#include "WholeFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::mutex g_faultMutex; // guards g_fault
WholeFileWriter::Fault g_fault;

// The new file's name: a dot, the target's name (cut to fit), the mark, then random letters.
constexpr char TempMark[] = ".corvanite~";
constexpr qsizetype TempMarkLength = sizeof TempMark - 1;
constexpr char TempLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr qsizetype TempRandomLength = 8;
// Tries of a new name before giving up: each fails only when the name is taken.
constexpr int TempTries = 100;

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

long longestName(const QByteArray& folder)
{
    const long longest = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return longest > 0 ? longest : NAME_MAX;
}

// What the new file's name beside `name` starts with, in a folder whose names hold `longest` bytes.
QByteArray tempPrefix(const QByteArray& name, long longest)
{
    const qsizetype room = std::max<qsizetype>(1, longest - 1 - TempMarkLength - TempRandomLength);
    QByteArray stem = name.left(room);
    // Not within a UTF-8 character: a cut before a continuation byte goes back to the character's start.
    while (stem.size() < name.size() && !stem.isEmpty() && (uchar(name[stem.size()]) & 0xC0) == 0x80)
        stem.chop(1);
    return '.' + stem + TempMark;
}

bool isTempName(const QByteArray& entry, const QByteArray& prefix)
{
    if (entry.size() != prefix.size() + TempRandomLength || !entry.startsWith(prefix))
        return false;
    return std::all_of(entry.cbegin() + prefix.size(), entry.cend(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

QByteArray randomLetters()
{
    QByteArray letters;
    for (qsizetype i = 0; i < TempRandomLength; ++i)
        letters += TempLetters[QRandomGenerator::global()->bounded(int(sizeof TempLetters - 1))];
    return letters;
}

// Makes a rename durable: the folder's entry is on disk once this returns.
void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Sets the modification time of the open file `fd`, leaving its access time.
bool setModificationTime(int fd, const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    qint64 seconds = ms / 1000;
    qint64 rest = ms % 1000;
    if (rest < 0) {
        --seconds;
        rest += 1000;
    }
    timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(rest * 1000000);
    return ::futimens(fd, times) == 0;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

WholeFileWriter::WholeFileWriter(QString target, Link link)
    : m_target(std::move(target))
    , m_link(link)
{
}

WholeFileWriter::~WholeFileWriter()
{
    discard();
}

void WholeFileWriter::setFault(const Fault& fault)
{
    std::lock_guard lock(g_faultMutex);
    g_fault = fault;
}

QString WholeFileWriter::tempPath() const
{
    return m_temp.isEmpty() ? QString() : QFile::decodeName(m_temp);
}

bool WholeFileWriter::fail(int error)
{
    fail(systemReason(error));
    m_error = error;
    return false;
}

bool WholeFileWriter::fail(const QString& reason)
{
    m_failed = true;
    m_reason = reason;
    m_error = 0;
    return false;
}

bool WholeFileWriter::prepare()
{
    discard();
    m_failed = false;
    m_streamed = false;
    m_inPlace = false;
    m_reason.clear();
    m_error = 0;
    m_written = 0;
    m_writes = 0;
    {
        std::lock_guard lock(g_faultMutex);
        m_faultArmed
            = (g_fault.failingWrite > 0 || g_fault.failClose) && m_target.startsWith(g_fault.pathPrefix);
        if (m_faultArmed)
            m_fault = std::exchange(g_fault, Fault {});
    }
    return true;
}

bool WholeFileWriter::open()
{
    prepare();
    m_real = QFile::encodeName(m_target);
    struct stat st { };
    bool exists = ::lstat(m_real.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        return fail(errno);
    if (exists && S_ISLNK(st.st_mode) && m_link == Link::WriteThrough) {
        char* real = ::realpath(m_real.constData(), nullptr);
        if (!real || ::stat(real, &st) != 0) {
            std::free(real);
            return fail(QStringLiteral("it is a link to nothing"));
        }
        m_real = real;
        std::free(real);
        if (!S_ISREG(st.st_mode))
            return fail(QStringLiteral("it is a link to something that is not a file"));
    } else if (exists && !S_ISREG(st.st_mode)) {
        if (m_link == Link::WriteThrough)
            return fail(QStringLiteral("it is not a regular file"));
        // Replaced by name: there is no file whose mode the new one keeps.
        exists = false;
    }

    // A name of its own beside the target, so the rename stays within one file system.
    const QByteArray folder = folderOf(m_real);
    const QByteArray prefix = folder + '/' + tempPrefix(nameOf(m_real), longestName(folder));
    for (int attempt = 0; attempt < TempTries; ++attempt) {
        m_temp = prefix + randomLetters();
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        m_temp.clear();
        return fail(error);
    }
    // Held until the file has its name (or is gone): a start meanwhile takes it for no leftover.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    m_lock.reset(::fcntl(m_fd, F_DUPFD_CLOEXEC, 0));
    if (exists) {
        // Only root may give the file away; otherwise it stays the writer's, in the old file's group
        // where the writer belongs to it. The owner first: a change of owner clears set-id bits.
        if (::fchown(m_fd, st.st_uid, st.st_gid) != 0 && ::fchown(m_fd, uid_t(-1), st.st_gid) != 0) { }
        ::fchmod(m_fd, st.st_mode & 07777);
    }
    return true;
}

bool WholeFileWriter::open(QFile& stream)
{
    if (!open())
        return false;
    if (stream.isOpen())
        stream.close();
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        fail(errno);
        discard();
        return false;
    }
    if (!stream.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(stream.errorString());
        discard();
        return false;
    }
    m_streamed = true;
    return true;
}

bool WholeFileWriter::openInPlace(qint64 size)
{
    prepare();
    m_inPlace = true;
    m_real = QFile::encodeName(m_target);
    char* real = ::realpath(m_real.constData(), nullptr);
    if (!real)
        return fail(errno);
    m_real = real;
    std::free(real);
    m_fd = ::open(m_real.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        return fail(errno);
    struct stat st { };
    if (::fstat(m_fd, &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("it is not a regular file"));
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // The room is taken before the first byte changes; a file system that cannot reserve is written
    // without.
    if (size > st.st_size && ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP
        && errno != ENOSYS)
        return fail(errno);
    return true;
}

bool WholeFileWriter::write(const char* data, qint64 size)
{
    if (m_fd < 0 || m_failed)
        return false;
    ++m_writes;
    if (m_faultArmed && m_fault.failingWrite == m_writes)
        return fail(m_fault.error);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        data += n;
        size -= n;
        m_written += n;
    }
    return true;
}

bool WholeFileWriter::finishData()
{
    if (m_fd < 0) {
        // A new file finished before, waiting for a free name.
        if (!m_failed && !m_temp.isEmpty())
            return true;
        if (!m_failed)
            fail(QStringLiteral("it was not opened"));
        return false;
    }
    if (m_failed) {
        discard();
        return false;
    }
    struct stat st { };
    if (m_inPlace && ::ftruncate(m_fd, m_written) != 0) {
        fail(errno);
    } else if (m_modified.isValid() && !setModificationTime(m_fd, m_modified)) {
        fail(errno);
    } else if (::fsync(m_fd) != 0) {
        fail(errno);
    } else if (!m_streamed) {
        // The caller's QFile wrote what the writer never saw; its close checked it.
        if (::fstat(m_fd, &st) != 0)
            fail(errno);
        else if (st.st_size != m_written)
            fail(QStringLiteral("only %1 of %2 bytes reached the disk").arg(st.st_size).arg(m_written));
    }
    const bool closed = ::close(std::exchange(m_fd, -1)) == 0;
    const int closeError = errno;
    if (!m_failed && !closed)
        fail(closeError);
    if (!m_failed && m_faultArmed && m_fault.failClose)
        fail(m_fault.error);
    if (m_failed) {
        discard();
        return false;
    }
    return true;
}

bool WholeFileWriter::commit()
{
    if (!finishData())
        return false;
    if (m_inPlace) {
        m_faultArmed = false;
        return true;
    }
    if (::rename(m_temp.constData(), m_real.constData()) != 0) {
        fail(errno);
        discard();
        return false;
    }
    m_temp.clear();
    m_lock.reset();
    m_faultArmed = false;
    syncFolder(folderOf(m_real));
    return true;
}

FileOpen WholeFileWriter::commitAs(const QString& path)
{
    if (m_inPlace) {
        fail(QStringLiteral("it was written in place"));
        return FileOpen::Failed;
    }
    if (!finishData())
        return FileOpen::Failed;
    QString why;
    const FileOpen placed = MoveToNewName(QFile::decodeName(m_temp), path, &why);
    switch (placed) {
    case FileOpen::Opened:
        m_temp.clear();
        m_lock.reset();
        m_faultArmed = false;
        syncFolder(folderOf(QFile::encodeName(path)));
        break;
    case FileOpen::Taken:
        break;
    case FileOpen::Missing:
    case FileOpen::Failed:
        fail(why);
        discard();
        break;
    }
    return placed;
}

void WholeFileWriter::discard()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
    m_lock.reset();
    m_faultArmed = false;
}

bool WriteFileWhole(const QString& path, const QByteArray& bytes, QString* reason)
{
    WholeFileWriter writer(path);
    const bool ok = writer.open() && writer.write(bytes) && writer.commit();
    if (!ok && reason)
        *reason = writer.reason();
    return ok;
}

SaveOutcome SaveFileWhole(const QString& path, const QByteArray& bytes, QString* reason)
{
    const QByteArray native = QFile::encodeName(path);
    // Checked for the user the program runs as, not for the folder: a file the user may not write is
    // not replaced even where the folder would let it go.
    if (::faccessat(AT_FDCWD, native.constData(), F_OK, AT_EACCESS) == 0
        && ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0) {
        if (reason)
            *reason = QStringLiteral("you may not write to it (%1)").arg(systemReason(errno));
        return SaveOutcome::Kept;
    }
    WholeFileWriter writer(path);
    if (writer.open()) {
        if (writer.write(bytes) && writer.commit())
            return SaveOutcome::Saved;
        if (reason)
            *reason = writer.reason();
        return SaveOutcome::Kept;
    }
    // The folder takes no new file, yet the file itself may be written.
    const int error = writer.error();
    struct stat st { };
    const bool existing = ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (!existing || (error != EACCES && error != EPERM && error != EROFS)) {
        if (reason)
            *reason = writer.reason();
        return SaveOutcome::Kept;
    }
    WholeFileWriter inPlace(path);
    if (inPlace.openInPlace(bytes.size()) && inPlace.write(bytes) && inPlace.commit())
        return SaveOutcome::Saved;
    if (reason)
        *reason = inPlace.reason();
    return inPlace.changedTarget() ? SaveOutcome::Cut : SaveOutcome::Kept;
}

int RemoveWriterLeftovers(const QString& folder, const QStringList& targetNames)
{
    const QByteArray path = QFile::encodeName(folder);
    UniqueFd folderFd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.valid())
        return 0;
    const long longest = longestName(path);
    QList<QByteArray> prefixes;
    for (const QString& name : targetNames)
        prefixes.append(tempPrefix(QFile::encodeName(name), longest));

    DIR* listing = ::fdopendir(::fcntl(folderFd.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (!std::any_of(prefixes.cbegin(), prefixes.cend(),
                [&](const QByteArray& prefix) { return isTempName(name, prefix); }))
            continue;
        // A regular file of that name that no running writer holds.
        UniqueFd fd(::openat(
            folderFd.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st { };
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
            || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::unlinkat(folderFd.get(), name.constData(), 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}
