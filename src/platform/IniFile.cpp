#include "IniFile.h"

#include "UniqueFd.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString fold(const QString& name)
{
    return name.toCaseFolded();
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= size_t(written);
    }
    return true;
}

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
    UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// The last resort when the folder takes no new file but the file itself may be written.
bool rewriteInPlace(const QByteArray& target, const QByteArray& bytes)
{
    UniqueFd fd(::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    return fd.valid() && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0 && fd.close();
}

} // namespace

bool IniFile::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        parse(QByteArray());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        parse(QByteArray());
        return false;
    }
    parse(bytes);
    return true;
}

void IniFile::parse(const QByteArray& raw)
{
    m_sections.clear();
    m_index.clear();
    QByteArray bytes = raw;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);

    Section* current = nullptr;
    for (const QStringView rawLine : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            const QStringView name = close < 0 ? line.mid(1) : line.mid(1, close - 1);
            current = &section(name.trimmed().toString());
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!current || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString();
        const QString folded = fold(key);
        if (current->index.contains(folded))
            continue;
        current->index.insert(folded, int(current->keys.size()));
        current->keys.push_back({ key, line.mid(equals + 1).trimmed().toString() });
    }
}

IniFile::Section& IniFile::section(const QString& name)
{
    const QString folded = fold(name);
    const auto found = m_index.constFind(folded);
    if (found != m_index.constEnd())
        return m_sections[size_t(*found)];
    m_index.insert(folded, int(m_sections.size()));
    m_sections.push_back({ name, {}, {} });
    return m_sections.back();
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const auto s = m_index.constFind(fold(section));
    if (s == m_index.constEnd())
        return defaultValue;
    const Section& found = m_sections[size_t(*s)];
    const auto k = found.index.constFind(fold(key));
    return k == found.index.constEnd() ? defaultValue : found.keys[size_t(*k)].value;
}

void IniFile::writeString(const QString& sectionName, const QString& key, const QString& value)
{
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Section& s = section(sectionName);
    const QString folded = fold(key);
    const auto k = s.index.constFind(folded);
    if (k != s.index.constEnd()) {
        s.keys[size_t(*k)].value = clean;
        return;
    }
    s.index.insert(folded, int(s.keys.size()));
    s.keys.push_back({ key, clean });
}

QByteArray IniFile::toBytes() const
{
    QString text;
    for (const Section& s : m_sections) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1Char('[') + s.name + QLatin1String("]\n");
        for (const Key& k : s.keys)
            text += k.name + QLatin1Char('=') + k.value + QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool IniFile::save(const QString& path) const
{
    const QByteArray bytes = toBytes();
    QByteArray target = QFile::encodeName(path);
    // A settings file reached through a symbolic link is replaced where it really lies.
    if (char* real = ::realpath(target.constData(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat old { };
    const bool exists = ::stat(target.constData(), &old) == 0;
    const QByteArray temp = target + ".tmp";
    ::unlink(temp.constData());
    UniqueFd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        const bool folderClosed = errno == EACCES || errno == EPERM;
        return folderClosed && exists && rewriteInPlace(target, bytes);
    }
    if (exists) {
        ::fchmod(fd.get(), old.st_mode & 07777);
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            // Only root may give the file away; otherwise it stays the writer's, as any new file would.
        }
    }
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()
        || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    syncFolder(folderOf(target));
    return true;
}
