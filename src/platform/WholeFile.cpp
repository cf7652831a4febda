#include "WholeFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::mutex g_faultMutex; // guards g_fault
WholeFileWriter::Fault g_fault;

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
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

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

WholeFileWriter::WholeFileWriter(QString target)
    : m_target(std::move(target))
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

bool WholeFileWriter::fail(int error)
{
    return fail(systemReason(error));
}

bool WholeFileWriter::fail(const QString& reason)
{
    m_failed = true;
    m_reason = reason;
    return false;
}

bool WholeFileWriter::open()
{
    discard();
    m_failed = false;
    m_reason.clear();
    m_written = 0;
    m_writes = 0;
    {
        std::lock_guard lock(g_faultMutex);
        m_faultArmed
            = (g_fault.failingWrite > 0 || g_fault.failClose) && m_target.startsWith(g_fault.pathPrefix);
        if (m_faultArmed)
            m_fault = std::exchange(g_fault, Fault {});
    }

    m_real = QFile::encodeName(m_target);
    struct stat st { };
    bool exists = ::lstat(m_real.constData(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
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
        return fail(QStringLiteral("it is not a regular file"));
    } else if (!exists && errno != ENOENT) {
        return fail(errno);
    }

    // A name of its own beside the target, so the rename stays within one file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temp = m_real + ".~" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_temp.clear();
        return fail(errno);
    }
    if (exists) {
        ::fchmod(m_fd, st.st_mode & 07777);
        if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give the file away; otherwise it stays the writer's, as any new file would.
        }
    }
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

bool WholeFileWriter::commit()
{
    if (m_fd < 0) {
        if (!m_failed)
            fail(QStringLiteral("it was not opened"));
        return false;
    }
    if (m_failed) {
        discard();
        return false;
    }
    struct stat st { };
    if (::fsync(m_fd) != 0) {
        fail(errno);
    } else if (::fstat(m_fd, &st) != 0) {
        fail(errno);
    } else if (st.st_size != m_written) {
        fail(QStringLiteral("only %1 of %2 bytes reached the disk").arg(st.st_size).arg(m_written));
    }
    const int fd = std::exchange(m_fd, -1);
    const bool closed = ::close(fd) == 0;
    if (!m_failed && !closed)
        fail(errno);
    if (!m_failed && m_faultArmed && m_fault.failClose)
        fail(m_fault.error);
    if (!m_failed && ::rename(m_temp.constData(), m_real.constData()) != 0)
        fail(errno);
    if (m_failed) {
        discard();
        return false;
    }
    m_temp.clear();
    m_faultArmed = false;
    syncFolder(folderOf(m_real));
    return true;
}

void WholeFileWriter::discard()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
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
