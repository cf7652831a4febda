/*
 * Holds an INI file as an ordered vector of sections, each with an ordered vector of keys. Beside
 * each vector is a hash from the case-folded name to its position in that vector. parse rebuilds
 * both levels from decoded text, and writeString adds to them. Reads only look names up through
 * the hashes. toBytes writes everything back in stored order.
 */
#include "IniFile.h"

#include "WholeFile.h"

#include <QStringDecoder>

namespace {

// Case folding makes names that differ only in case equal, so "Ports", "PORTS" and "ports" find
// the same entry.
QString fold(const QString& name)
{
    return name.toCaseFolded();
}

} // namespace

FileRead IniFile::load(const QString& path, QString* why)
{
    QByteArray bytes;
    const FileRead result = ReadRegularFile(path, bytes, why);
    // A missing or unreadable file still clears what was held before, since an empty text yields
    // no sections.
    parse(result == FileRead::Read ? bytes : QByteArray());
    return result;
}

QString IniFile::decodeText(const QByteArray& raw)
{
    QString text;
    // Editors on other systems save INI files as UTF-16 with a byte-order mark.
    if (raw.startsWith("\xFF\xFE") || raw.startsWith("\xFE\xFF")) {
        // The mark picks the byte order, and mid(2) drops the two mark bytes so they never reach
        // the first name.
        QStringDecoder utf16(raw.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
            QStringDecoder::Flag::Stateless);
        text = utf16.decode(raw.mid(2));
    } else {
        // A UTF-8 byte-order mark is three bytes and is dropped the same way.
        const QByteArray bytes = raw.startsWith("\xEF\xBB\xBF") ? raw.mid(3) : raw;
        QStringDecoder utf8(QStringDecoder::Utf8);
        text = utf8.decode(bytes);
        // One bad UTF-8 sequence makes the whole text Latin-1, which maps every byte to one
        // character, so nothing is lost.
        if (utf8.hasError())
            text = QString::fromLatin1(bytes);
    }
    // CR LF, LF and CR alone all end a line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void IniFile::parse(const QByteArray& raw)
{
    m_sections.clear();
    m_index.clear();
    QString text = decodeText(raw);
    // A NUL never belongs in a name or a value: such a file was damaged, not written as text.
    m_wellFormed = !text.contains(QChar(u'\0'));
    Section* current = nullptr;
    for (const QStringView rawLine : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // A header without ']' takes the rest of the line, so "[Ports" names "Ports"; anything
            // after ']' is ignored.
            const QStringView name = close < 0 ? line.mid(1) : line.mid(1, close - 1);
            // A repeated header, in any case, returns the existing section, so its keys join the
            // first one's.
            current = &section(name.trimmed().toString());
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Lines before any header are dropped, and so are lines without '=' or with '=' first (an
        // empty key).
        if (!current || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString();
        const QString folded = fold(key);
        // A later duplicate is skipped, so the first of two equal keys keeps its value.
        if (current->index.contains(folded))
            continue;
        // The size before push_back is exactly the position the new key will take.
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
    // The returned reference lives in m_sections and is only good until the next new section is
    // appended.
    m_index.insert(folded, int(m_sections.size()));
    m_sections.push_back({ name, {}, {} });
    return m_sections.back();
}

QStringList IniFile::keys(const QString& sectionName) const
{
    QStringList names;
    const auto s = m_index.constFind(fold(sectionName));
    if (s != m_index.constEnd())
        for (const Key& k : m_sections[size_t(*s)].keys)
            names << k.name;
    return names;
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
    // A value "a\r\nb" is stored as "a  b", with two blanks.
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    clean.remove(QChar(u'\0'));
    Section& s = section(sectionName);
    const QString folded = fold(key);
    const auto k = s.index.constFind(folded);
    if (k != s.index.constEnd()) {
        // An existing key keeps its original spelling and its place; only the value changes.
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
        // A blank line separates sections; a section without keys is still written as its header
        // line.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1Char('[') + s.name + QLatin1String("]\n");
        for (const Key& k : s.keys)
            text += k.name + QLatin1Char('=') + k.value + QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool IniFile::save(const QString& path, QString* reason) const
{
    return WriteFileWhole(path, toBytes(), reason);
}
