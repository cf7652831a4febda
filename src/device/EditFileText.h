#pragma once
// The viewer and editor window's decisions, free of widgets: a file's bytes as editor lines and back
// (line breaks kept per line), the hexadecimal dump, and the downward search and replace.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// How one line of a text file ends.
enum class LineBreak { None, LF, CR, CRLF };

// How a file's bytes are characters: one byte one character (Latin-1), which gives any file back byte
// for byte, or UTF-8, the computer's own text files' convention.
enum class TextEncoding { Latin1, Utf8 };

// The encoding to show a file in: a computer file that is valid UTF-8 (plain ASCII and empty files
// included) is UTF-8; any other computer file, and every logger file (8-bit names and text), Latin-1.
TextEncoding ChooseTextEncoding(const QByteArray& bytes, bool loggerFile);

// A file's bytes as lines of text in one encoding; CR, LF and CR LF each end a line and are remembered
// line by line, so an unedited file comes back byte for byte.
struct TextFileLines {
    TextEncoding Encoding = TextEncoding::Latin1;
    QStringList Lines;
    // Breaks[k] ends Lines[k]; the last line has none (a file that ends with a break has an empty last line).
    std::vector<LineBreak> Breaks;
    // The break the file uses most (CR LF, then LF, then CR on a tie; LF when it has none), for lines
    // that the user adds.
    LineBreak Usual = LineBreak::LF;

    // UTF-8 only for bytes that are valid UTF-8 (as ChooseTextEncoding gives); else as Latin-1.
    static TextFileLines fromBytes(const QByteArray& bytes, TextEncoding encoding = TextEncoding::Latin1);
    // The first character of the lines that the encoding cannot hold (above 255 in Latin-1, half a
    // surrogate pair in UTF-8), as a text of one or two characters; empty when every one fits.
    QString unencodable() const;
    // The file's bytes. Characters that unencodable() names would be left out: a save asks it first.
    QByteArray toBytes() const;
    static QByteArray bytesOf(LineBreak lineBreak);
};

// Keeps the breaks after each line but the last (`breaks`) in step with an edit that the text reports
// as a changed range: it starts in line `firstLine`, now holds `addedBreaks` line breaks, and the text
// now has `lineCount` lines. The breaks inside the range are taken out and the new ones get `usual`;
// breaks elsewhere keep theirs, whichever lines the edit joins or splits. A range that kept its number
// of breaks keeps their kinds too.
void FollowLineBreaks(
    std::vector<LineBreak>& breaks, int firstLine, int addedBreaks, int lineCount, LineBreak usual);

// The hexadecimal dump of a file: three header lines naming it, then one line per 16 bytes.
namespace hexdump {
// Width of a full dump line, and the column where the characters start.
constexpr int LineWidth = 79;
constexpr int CharColumn = 63;
constexpr int BytesPerLine = 16;

// The rule, the "HEX VIEW OF FILE" line and the rule again, each ending in LF.
QString header(const QString& name);
// One line for up to 16 bytes at `offset`, without a line break: "%08lX:", " %02X" per byte with " -"
// before the ninth, blanks to column 63, then the bytes as Latin-1 characters (NUL, TAB, LF and CR
// as blanks).
QString line(qint64 offset, const char* bytes, int count);
// The header and every line of `bytes`, each ending in LF except the last.
QString dump(const QString& name, const QByteArray& bytes);
} // namespace hexdump

// What a search looks for besides the text itself.
struct SearchOptions {
    bool MatchCase = false;
    bool WholeWord = false; // the match is neither preceded nor followed by a letter, digit or '_'
};

// The first match of `what` at or after `from`, or -1. An empty `what` never matches.
qsizetype FindDown(const QString& text, const QString& what, qsizetype from, const SearchOptions& options);
// Whether `what` matches exactly the text from `pos` to `pos + length`.
bool MatchesAt(
    const QString& text, qsizetype pos, qsizetype length, const QString& what, const SearchOptions& options);
// Every match from `from` downwards, not overlapping, in order: the places a Replace All changes.
QList<qsizetype> FindAllDown(
    const QString& text, const QString& what, qsizetype from, const SearchOptions& options);
