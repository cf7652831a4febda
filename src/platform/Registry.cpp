/*
 * Keeps the hive as maps from lower-case key path to lower-case value name, so lookups ignore case
 * while Save writes the spelling first given for a key and last given for a value. Reads and
 * writes act on the key made current by OpenKey. load replays a file through OpenKey and the Write
 * methods, and Save writes the hive back in the same line format, with each value tagged s, i or
 * b.
 */
#include "Registry.h"

#include "platform/RegularFile.h"
#include "platform/WholeFile.h"
#include "util/Util.h"

#include <cstring>

namespace {

// Gives a path in the one form used as the map key: "/Software/App/" becomes "Software\App", which
// OpenKey then lowers, so "software/app" reaches the same key.
QString normalKey(const QString& key)
{
    QString path = key;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

// Texts are stored on one line: backslash, CR and LF escaped.
QString escaped(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

// Reverses escaped: backslash-n and backslash-r give the control characters, and a backslash
// before any other character gives that character, so the backslash-equals written by Save gives
// "=". A lone backslash at the very end is kept as it is.
QString unescaped(const QString& text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            out += next == QLatin1Char('n') ? QLatin1Char('\n')
                : next == QLatin1Char('r')  ? QLatin1Char('\r')
                                            : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

TRegistry::TRegistry(const QString& hiveFile)
    : m_file(hiveFile)
{
    if (!m_file.isEmpty())
        load();
}

// The path's spelling is recorded only when the key is created; reopening it in another case keeps
// the first spelling.
bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    const QString path = normalKey(key);
    const QString lower = path.toLower();
    if (!m_keys.contains(lower)) {
        if (!canCreate)
            return false;
        m_keys.insert(lower, Key());
        m_keyNames.insert(lower, path);
    }
    m_current = lower;
    return true;
}

void TRegistry::CloseKey()
{
    m_current.clear();
}

// Null when no key is current, or when the current key has no value of that name in any case.
const TRegistry::Value* TRegistry::find(const QString& name) const
{
    const auto key = m_keys.constFind(m_current);
    if (key == m_keys.constEnd())
        return nullptr;
    const auto value = key->constFind(name.toLower());
    return value == key->constEnd() ? nullptr : &value->value;
}

bool TRegistry::ValueExists(const QString& name) const
{
    return find(name) != nullptr;
}

std::optional<QString> TRegistry::ReadString(const QString& name) const
{
    const Value* value = find(name);
    if (!value || !std::holds_alternative<QString>(*value))
        return std::nullopt;
    return std::get<QString>(*value);
}

std::optional<int> TRegistry::ReadInteger(const QString& name) const
{
    const Value* value = find(name);
    if (!value || !std::holds_alternative<int>(*value))
        return std::nullopt;
    return std::get<int>(*value);
}

// A stored value of 4 bytes read with size 8 copies 4 bytes and gives 4; with size 2 it gives
// nothing and the buffer is left untouched.
std::optional<int> TRegistry::ReadBinaryData(const QString& name, void* buffer, int size) const
{
    const Value* value = find(name);
    if (!value || !std::holds_alternative<QByteArray>(*value))
        return std::nullopt;
    const QByteArray& data = std::get<QByteArray>(*value);
    if (data.size() > size)
        return std::nullopt;
    std::memcpy(buffer, data.constData(), size_t(data.size()));
    return int(data.size());
}

// A write with no open key is dropped. A second write under the same name, in any case, replaces
// both the value and its stored spelling.
void TRegistry::write(const QString& name, Value value)
{
    if (!m_keys.contains(m_current))
        return;
    m_keys[m_current].insert(name.toLower(), Named { name, std::move(value) });
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    write(name, value);
}

void TRegistry::WriteInteger(const QString& name, int value)
{
    write(name, value);
}

void TRegistry::WriteBinaryData(const QString& name, const void* data, int size)
{
    // A negative size stores empty data.
    write(name, QByteArray(static_cast<const char*>(data), size < 0 ? 0 : size));
}

// Lines before the first [key] header are skipped, as are values with an unknown type letter and
// integers that do not parse. The current key is cleared at the end, so a newly made store has no
// key open.
void TRegistry::load()
{
    QByteArray bytes;
    if (ReadRegularFile(m_file, bytes) != FileRead::Read)
        return;
    QString key;
    bool inKey = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        QString line = QString::fromUtf8(raw);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            inKey = OpenKey(trimmed.mid(1, trimmed.size() - 2), true);
            continue;
        }
        // The name ends at the first '=' that no backslash escapes; the value is taken as written.
        int equals = -1;
        for (int i = 0; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('\\'))
                ++i;
            else if (line[i] == QLatin1Char('=')) {
                equals = i;
                break;
            }
        }
        // For the line "a\=b=s:x" the scan steps over the escaped '=' and stops at index 4. Index
        // 5 holds the type letter and index 6 the colon, so the value text starts at index 7 and
        // the name unescapes to "a=b". An empty name (equals at 0) is dropped.
        if (!inKey || equals <= 0 || line.size() < equals + 3 || line[equals + 2] != QLatin1Char(':'))
            continue; // a damaged line is dropped; the rest of the hive still loads
        const QString name = unescaped(line.left(equals).trimmed());
        const QString text = line.mid(equals + 3);
        switch (line[equals + 1].unicode()) {
        case 's':
            WriteString(name, unescaped(text));
            break;
        case 'i': {
            bool ok = false;
            const int number = text.toInt(&ok);
            if (ok)
                WriteInteger(name, number);
            break;
        }
        case 'b': {
            const QByteArray data = QByteArray::fromHex(text.toLatin1());
            WriteBinaryData(name, data.constData(), int(data.size()));
            break;
        }
        default:
            break;
        }
    }
    m_current.clear();
}

// Keys come out in the order of their lower-case paths, and values in the order of their
// lower-case names. Each name also has '=' escaped, which load's scan relies on to find the
// separator.
bool TRegistry::Save() const
{
    if (m_file.isEmpty())
        return false;
    QByteArray text;
    for (auto key = m_keys.constBegin(); key != m_keys.constEnd(); ++key) {
        text += '[' + m_keyNames.value(key.key()).toUtf8() + "]\n";
        for (const Named& named : *key) {
            QByteArray line = escaped(named.name).replace(QLatin1Char('='), QLatin1String("\\=")).toUtf8();
            if (const auto* s = std::get_if<QString>(&named.value))
                line += "=s:" + escaped(*s).toUtf8();
            else if (const auto* i = std::get_if<int>(&named.value))
                line += "=i:" + QByteArray::number(*i);
            else
                line += "=b:" + std::get<QByteArray>(named.value).toHex();
            text += line + '\n';
        }
    }
    return WriteFileWhole(m_file, text);
}

namespace {
QString valueName(const char* name)
{
    return QString::fromLatin1(name);
}
} // namespace

bool LoadReg(TRegistry* registry, const char* name, QString& out)
{
    if (!registry || !registry->ValueExists(valueName(name)))
        return false;
    const std::optional<QString> value = registry->ReadString(valueName(name));
    if (!value)
        return false;
    out = *value;
    return true;
}

bool LoadReg(TRegistry* registry, const char* name, char* out)
{
    QString text;
    if (!LoadReg(registry, name, text))
        return false;
    strcpy(out, text);
    return true;
}

bool LoadReg(TRegistry* registry, const char* name, int& out)
{
    if (!registry || !registry->ValueExists(valueName(name)))
        return false;
    const std::optional<int> value = registry->ReadInteger(valueName(name));
    if (!value)
        return false;
    out = *value;
    return true;
}

// With the size raised to 1, data of at most one byte is still copied.
bool LoadReg(TRegistry* registry, const char* name, void* out, int size)
{
    if (!registry || !registry->ValueExists(valueName(name)))
        return false;
    if (size <= 0)
        size = 1;
    return registry->ReadBinaryData(valueName(name), out, size).has_value();
}

bool LoadReg(TRegistry* registry, const char* name, bool& out)
{
    QString text;
    if (!LoadReg(registry, name, text))
        return false;
    // The comparison is case-sensitive: "yes" or "True" store false.
    out = text == QLatin1String("Yes");
    return true;
}
