#pragma once
// A plain INI file held in memory: case-insensitive section and key lookups, and a save that
// replaces the whole file at once so a crash or a full disk never leaves half a file.
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

class IniFile {
public:
    // Reads a file (see ReadRegularFile); anything but Read leaves the content empty.
    FileRead load(const QString& path, QString* why = nullptr);
    // Takes the text of a file: UTF-8 (or Latin-1 when it is not valid UTF-8) or UTF-16 after its byte-order
    // mark, CR LF, LF or CR line ends,
    // blanks around names and values ignored, ';' and '#' lines are comments, the first of two equal keys
    // counts.
    void parse(const QByteArray& bytes);
    // A settings file's bytes as text with LF line ends, read as parse() reads them.
    static QString decodeText(const QByteArray& raw);
    // False when the text last taken holds what no INI file written as text does (a NUL character):
    // the keys found are given, but the file may hold more than could be read.
    bool wellFormed() const { return m_wellFormed; }

    // The value of a key, or `defaultValue` when the section or the key is missing.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // The names of the keys of a section, in the file's order; empty when the section is missing.
    QStringList keys(const QString& section) const;
    // Replaces a key's value in place, or adds the key at the end of its section; a new section goes
    // at the end. Line breaks in a value become blanks, so a value can never make a line of its own,
    // and a NUL is left out, so what is written reads back as text.
    void writeString(const QString& section, const QString& key, const QString& value);

    // The file's text: "[Section]" and "Key=Value" lines in their order, UTF-8, LF line ends.
    QByteArray toBytes() const;
    // Writes the content as the whole file at `path` (see WholeFileWriter); false, with the old file
    // untouched and `reason` set, when that fails.
    bool save(const QString& path, QString* reason = nullptr) const;

private:
    struct Key {
        QString name;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Key> keys;
        QHash<QString, int> index; // folded key name -> position in keys
    };

    Section& section(const QString& name);

    std::vector<Section> m_sections;
    QHash<QString, int> m_index; // folded section name -> position in m_sections
    bool m_wellFormed = true;
};
