#pragma once
// A small typed value store in place of the system registry, and the library's LoadReg readers on it.
//
// TRegistry keeps keys of named values, each a text, a whole number or binary data, and reads a value
// only as the type it was written with. A hive may live in a file (see docs/PORTING.md for the layout):
// it is read when the store is made (only a regular file is read) and written whole by Save(), through
// WholeFileWriter.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>
#include <variant>

class TRegistry {
public:
    // An empty path keeps the hive in memory only; a missing or unreadable file gives an empty hive.
    explicit TRegistry(const QString& hiveFile = QString());

    // Makes `key` (path with '\' or '/') current; false when it is missing and may not be created.
    bool OpenKey(const QString& key, bool canCreate);
    void CloseKey();
    QString CurrentPath() const { return m_current; }

    bool ValueExists(const QString& name) const;
    // Each reader gives nothing when the value is missing or of another type.
    std::optional<QString> ReadString(const QString& name) const;
    std::optional<int> ReadInteger(const QString& name) const;
    // Copies the data into the buffer; nothing when it holds more than `size` bytes.
    std::optional<int> ReadBinaryData(const QString& name, void* buffer, int size) const;

    void WriteString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, int value);
    void WriteBinaryData(const QString& name, const void* data, int size);

    // Writes the whole hive to its file (see WholeFileWriter); false when the old file stays.
    bool Save() const;

private:
    using Value = std::variant<QString, int, QByteArray>;
    struct Named {
        QString name;
        Value value;
    };
    using Key = QMap<QString, Named>; // by lower-case name
    const Value* find(const QString& name) const;
    void write(const QString& name, Value value);
    void load();

    QString m_file;
    QString m_current;
    QMap<QString, QString> m_keyNames; // lower-case path -> path as first written
    QMap<QString, Key> m_keys; // by lower-case path
};

// Read one value of the current key into the output; false, output untouched, when the value is missing
// or of another type. The narrow text form needs a buffer as long as the text; a binary buffer size of 0
// counts as 1. The bool form stores true only for the text "Yes" exactly.
bool LoadReg(TRegistry* registry, const char* name, QString& out);
bool LoadReg(TRegistry* registry, const char* name, char* out);
bool LoadReg(TRegistry* registry, const char* name, int& out);
bool LoadReg(TRegistry* registry, const char* name, void* out, int size);
bool LoadReg(TRegistry* registry, const char* name, bool& out);
