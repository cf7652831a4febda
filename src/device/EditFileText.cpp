// Lines, hex dump and search of the viewer and editor window.
#include "device/EditFileText.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// Letters and digits are judged by Unicode category, so accented letters and non-Latin digits also
// join a word; every other character counts as a boundary for WholeWord.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// UTF-8 both ways with a leading byte order mark kept as a character, so it is written back too.
QString fromUtf8(QByteArrayView bytes)
{
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(bytes);
}

QByteArray toUtf8(const QString& text)
{
    // Flag::Default adds no byte order mark of its own, so the output holds one only when the text
    // starts with U+FEFF.
    QStringEncoder encode(QStringConverter::Utf8, QStringConverter::Flag::Default);
    return encode(text);
}

// Valid UTF-8 exactly when decoding and encoding again gives the same bytes (an invalid sequence
// decodes to U+FFFD, which encodes as other bytes).
bool isValidUtf8(const QByteArray& bytes)
{
    // For example, bytes C3 A9 decode to one character and encode back to C3 A9, so they are
    // valid. A lone E9 decodes to U+FFFD, which encodes as EF BF BD, so the comparison fails. An
    // empty array compares equal and counts as valid.
    return toUtf8(fromUtf8(bytes)) == bytes;
}

} // namespace

TextEncoding ChooseTextEncoding(const QByteArray& bytes, bool loggerFile)
{
    return !loggerFile && isValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Latin1;
}

TextFileLines TextFileLines::fromBytes(const QByteArray& bytes, TextEncoding encoding)
{
    TextFileLines result;
    // CR and LF never occur inside a UTF-8 sequence, so lines split alike in both encodings.
    if (encoding == TextEncoding::Utf8 && !isValidUtf8(bytes))
        encoding = TextEncoding::Latin1;
    // The stored encoding is the one actually used, so toBytes writes the lines back the same way
    // they were read.
    result.Encoding = encoding;
    // Each line gets its own decoder, which treats the line's first bytes as initial. With
    // ConvertInitialBom, a U+FEFF at the start of any line stays as a character instead of being
    // dropped.
    const auto text = [encoding](const char* from, qsizetype size) {
        return encoding == TextEncoding::Utf8 ? fromUtf8(QByteArrayView(from, size))
                                              : QString::fromLatin1(from, size);
    };
    // The array is indexed by the enum's value (None 0, LF 1, CR 2, CRLF 3); only the three real
    // breaks are ever counted.
    std::array<int, 4> counts {};
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != CR && c != LF)
            continue;
        LineBreak lineBreak = c == LF ? LineBreak::LF : LineBreak::CR;
        const qsizetype end = i;
        // A CR directly followed by LF is a single CRLF break. The extra ++i skips the LF so it
        // does not also end an empty line: "a\r\nb" gives "a" (CRLF) and "b".
        if (c == CR && i + 1 < n && bytes[i + 1] == LF) {
            lineBreak = LineBreak::CRLF;
            ++i;
        }
        result.Lines.append(text(bytes.constData() + start, end - start));
        result.Breaks.push_back(lineBreak);
        ++counts[static_cast<int>(lineBreak)];
        start = i + 1;
    }
    // The text after the last break is always a line of its own. An empty file gives one empty
    // line, and "x\n" gives "x" with LF and then "" with None.
    result.Lines.append(text(bytes.constData() + start, n - start));
    result.Breaks.push_back(LineBreak::None);

    const int crlf = counts[static_cast<int>(LineBreak::CRLF)];
    const int lf = counts[static_cast<int>(LineBreak::LF)];
    const int cr = counts[static_cast<int>(LineBreak::CR)];
    // The tests run in this order so ties go to CRLF, then LF. For example, 3 CRLF and 3 LF give
    // CRLF, while 2 CRLF, 2 LF and 5 CR give CR.
    if (crlf == 0 && lf == 0 && cr == 0)
        result.Usual = LineBreak::LF;
    else if (crlf >= lf && crlf >= cr)
        result.Usual = LineBreak::CRLF;
    else if (lf >= cr)
        result.Usual = LineBreak::LF;
    else
        result.Usual = LineBreak::CR;
    return result;
}

QByteArray TextFileLines::bytesOf(LineBreak lineBreak)
{
    switch (lineBreak) {
    case LineBreak::LF:
        return QByteArray(1, LF);
    case LineBreak::CR:
        return QByteArray(1, CR);
    case LineBreak::CRLF:
        return QByteArray("\r\n");
    case LineBreak::None:
        break;
    }
    return {};
}

QString TextFileLines::unencodable() const
{
    for (const QString& text : Lines) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // Any code unit above 0xFF fails in Latin-1. A complete surrogate pair is returned
            // whole, so the user is shown the real character rather than half of it.
            if (Encoding == TextEncoding::Latin1) {
                if (c.unicode() > 0xFF)
                    return c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                        ? text.mid(i, 2)
                        : QString(c);
                continue;
            }
            // A complete high-low pair has a UTF-8 form and is stepped over as one character; only
            // an unpaired surrogate is reported.
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                ++i;
                continue;
            }
            if (c.isSurrogate())
                return QString(c);
        }
    }
    return QString();
}

QByteArray TextFileLines::toBytes() const
{
    QByteArray out;
    for (qsizetype k = 0; k < Lines.size(); ++k) {
        const QString& text = Lines[k];
        out.reserve(out.size() + text.size() + 2);
        if (Encoding == TextEncoding::Utf8) {
            out.append(toUtf8(text));
        } else {
            for (QChar c : text) {
                if (c.unicode() <= 0xFF)
                    out.append(static_cast<char>(c.unicode()));
            }
        }
        // This guard lets Breaks be shorter than Lines; a line with no stored break simply gets no
        // break bytes.
        if (static_cast<size_t>(k) < Breaks.size())
            out.append(bytesOf(Breaks[k]));
    }
    return out;
}

void FollowLineBreaks(
    std::vector<LineBreak>& breaks, int firstLine, int addedBreaks, int lineCount, LineBreak usual)
{
    // Before the edit the text had breaks.size() + 1 lines, and afterwards it has lineCount, so
    // the difference equals added minus removed. For example, 4 breaks with 3 added and 7 lines
    // now give 3 + 4 + 1 - 7 = 1 removed.
    const int removedBreaks = addedBreaks + static_cast<int>(breaks.size()) + 1 - lineCount;
    // firstLine is clamped into [0, size], so an edit reported past the stored breaks works at
    // their end.
    const auto at
        = breaks.begin() + std::clamp<ptrdiff_t>(firstLine, 0, static_cast<ptrdiff_t>(breaks.size()));
    const ptrdiff_t after = breaks.end() - at;
    // Only the difference is erased or inserted. In the example above (firstLine 1), the first
    // break of the range keeps its kind and 2 breaks of kind `usual` go in at index 2.
    if (removedBreaks > addedBreaks)
        breaks.erase(at, at + std::min<ptrdiff_t>(removedBreaks - addedBreaks, after));
    else if (addedBreaks > removedBreaks)
        breaks.insert(
            at + std::clamp<ptrdiff_t>(removedBreaks, 0, after), addedBreaks - removedBreaks, usual);
}

namespace hexdump {

QString header(const QString& name)
{
    const QString rule(LineWidth, QLatin1Char('-'));
    return rule + QLatin1Char('\n') + QStringLiteral("HEX VIEW OF FILE: \"%1\"").arg(name) + QLatin1Char('\n')
        + rule + QLatin1Char('\n');
}

QString line(qint64 offset, const char* bytes, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(LineWidth);
    // The shifts 28 down to 0 print bits 31..0 as eight digits, so offset 0x1A0 prints as
    // "000001A0" and offsets beyond 32 bits keep only their low bits.
    for (int shift = 28; shift >= 0; shift -= 4)
        out.append(QLatin1Char(digits[(offset >> shift) & 0xF]));
    out.append(QLatin1Char(':'));
    for (int i = 0; i < count; ++i) {
        // A full line is 9 characters of offset and colon, 48 for the bytes, 2 for " -", then
        // padding to 63 and 16 characters: 79, which is LineWidth.
        if (i == 8)
            out.append(QLatin1String(" -"));
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out.append(QLatin1Char(' '));
        out.append(QLatin1Char(digits[byte >> 4]));
        out.append(QLatin1Char(digits[byte & 0xF]));
    }
    // A short last line is padded to the same column, so its characters line up with the full
    // lines above.
    while (out.size() < CharColumn)
        out.append(QLatin1Char(' '));
    for (int i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool blank = byte == 0 || byte == '\t' || byte == '\n' || byte == '\r';
        // QChar(byte) takes the byte as a Latin-1 code point; control bytes other than these four
        // stay as they are.
        out.append(blank ? QChar(QLatin1Char(' ')) : QChar(byte));
    }
    return out;
}

QString dump(const QString& name, const QByteArray& bytes)
{
    QString out = header(name);
    const qsizetype size = bytes.size();
    out.reserve(out.size() + (size / BytesPerLine + 1) * (LineWidth + 1));
    for (qsizetype offset = 0; offset < size; offset += BytesPerLine) {
        const int count = static_cast<int>(std::min<qsizetype>(BytesPerLine, size - offset));
        out.append(line(offset, bytes.constData() + offset, count));
        out.append(QLatin1Char('\n'));
    }
    // This drops the final LF. For an empty file that is the header's own last LF, so the dump
    // ends with the rule.
    out.chop(1);
    return out;
}

} // namespace hexdump

bool MatchesAt(
    const QString& text, qsizetype pos, qsizetype length, const QString& what, const SearchOptions& options)
{
    // A selection whose length differs from `what` is never a match, whatever its text.
    if (what.isEmpty() || pos < 0 || length != what.size() || pos + length > text.size())
        return false;
    const Qt::CaseSensitivity cs = options.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (QStringView(text).mid(pos, length).compare(what, cs) != 0)
        return false;
    if (!options.WholeWord)
        return true;
    // Only the characters just outside the range are checked, and the text's start and end count
    // as boundaries.
    const bool startsWord = pos == 0 || !isWordChar(text[pos - 1]);
    const bool endsWord = pos + length == text.size() || !isWordChar(text[pos + length]);
    return startsWord && endsWord;
}

qsizetype FindDown(const QString& text, const QString& what, qsizetype from, const SearchOptions& options)
{
    if (what.isEmpty())
        return -1;
    const Qt::CaseSensitivity cs = options.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Each rejected candidate restarts the search one character past it, so overlapping candidates
    // are still tried. For "cat" as a whole word in "concat cat", position 3 fails ('n' precedes
    // it) and position 7 is returned.
    for (qsizetype pos = text.indexOf(what, std::max<qsizetype>(from, 0), cs); pos >= 0;
         pos = text.indexOf(what, pos + 1, cs)) {
        if (MatchesAt(text, pos, what.size(), what, options))
            return pos;
    }
    return -1;
}

QList<qsizetype> FindAllDown(
    const QString& text, const QString& what, qsizetype from, const SearchOptions& options)
{
    QList<qsizetype> found;
    // The next search starts after the whole match, so matches never overlap: "aa" in "aaaa" gives
    // 0 and 2.
    for (qsizetype pos = FindDown(text, what, from, options); pos >= 0;
         pos = FindDown(text, what, pos + what.size(), options))
        found.append(pos);
    return found;
}
