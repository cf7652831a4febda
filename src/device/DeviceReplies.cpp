#include "device/DeviceReplies.h"

#include "device/DeviceSession.h"
#include "util/NameChars.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

bool isErrorReply(const QByteArray& line)
{
    return StartsWithNoCase(line, "ERR#");
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Latin-1 letters fold too, as the listing shows them.
int foldLatin1(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    return c;
}

int compareNoCase(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int d = foldLatin1(uchar(a[i])) - foldLatin1(uchar(b[i]));
        if (d != 0)
            return d;
    }
    return int(a.size() - b.size());
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An entry line begins with a four-digit year and a separator ("2020-08-20", "1980-01-01"): a
// logger whose clock was never set lists its files too.
bool isEntryLine(const QByteArray& line)
{
    if (line.size() <= ListingNameColumn)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!isDigit(line[i]))
            return false;
    const char sep = line[4];
    return !isDigit(sep) && sep != ' ' && sep != '\t';
}

// A character no name may hold, in either form a name of bytes can carry it: each byte as one Latin-1
// character (C0 and C1 controls, DEL, the soft hyphen), or a UTF-8 sequence (the invisible and
// direction characters above U+00FF), shown by a program that reads the name so.
enum class Hidden { None, Control, Direction, Invisible };

Hidden hiddenCharacter(const QByteArray& name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const uchar b = uchar(name[i]);
        // The direction controls first: their UTF-8 form holds bytes that are C1 controls as Latin-1,
        // and their own reason says more.
        if (b >= 0xE0 && b < 0xF0 && i + 2 < name.size()) {
            const uchar b1 = uchar(name[i + 1]);
            const uchar b2 = uchar(name[i + 2]);
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
                const char32_t u = char32_t(b & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | char32_t(b2 & 0x3F);
                if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
                    return Hidden::Direction;
                if (IsHiddenNameChar(u))
                    return Hidden::Invisible;
            }
        }
    }
    for (char c : name) {
        const uchar b = uchar(c);
        if (b < 0x20 || b == 0x7F)
            return Hidden::Control;
        if (IsHiddenNameChar(b))
            return Hidden::Invisible;
    }
    return Hidden::None;
}

bool isBlankByte(char c)
{
    return c == ' ' || uchar(c) == 0xA0;
}

} // namespace

bool StartsWithNoCase(const QByteArray& line, const char* prefix)
{
    qsizetype i = 0;
    for (; prefix[i]; ++i)
        if (i >= line.size() || lowerAscii(line[i]) != lowerAscii(prefix[i]))
            return false;
    return true;
}

ReplyEffect JudgeReply(int state, int transferPhase, const QByteArray& line)
{
    switch (state) {
    case dsReadClock:
        if (StartsWithNoCase(line, "Time="))
            return ReplyEffect::Complete;
        return isErrorReply(line) ? ReplyEffect::Failed : ReplyEffect::None;
    case dsSetClock:
    case dsNewFolder:
    case dsDeleteFiles:
    case dsRemoveFolders:
    case dsMoveFiles:
    case dsMoveFolders:
    case dsDeleteFetchedFiles:
        if (line == "OK")
            return ReplyEffect::Complete;
        return isErrorReply(line) ? ReplyEffect::Failed : ReplyEffect::None;
    case dsTree:
        return ReplyEffect::TreeLine;
    case dsListing:
        return ReplyEffect::ListingLine;
    case dsRenameFile:
    case dsRenameFolder:
        return ReplyEffect::RenameLine;
    case dsNewFile:
        if (StartsWithNoCase(line, "Storing text in File: "))
            return ReplyEffect::Complete;
        return isErrorReply(line) ? ReplyEffect::Failed : ReplyEffect::None;
    case dsNewFileClose:
        return StartsWithNoCase(line, "Closed file: ") ? ReplyEffect::Complete : ReplyEffect::None;
    case dsCopyFiles:
        if (line.size() > 12 && line.endsWith("...ERR!"))
            return ReplyEffect::CopyFailed;
        if (line.size() > 12 && line.endsWith("..."))
            return ReplyEffect::Complete;
        return isErrorReply(line) ? ReplyEffect::CopyFailed : ReplyEffect::None;
    case dsCopyFolders:
        if (line.size() > 15 && line.startsWith("Files Copied = "))
            return ReplyEffect::Complete;
        return isErrorReply(line) ? ReplyEffect::Failed : ReplyEffect::None;
    case dsFetchFile:
    case dsFetchCutFiles:
    case dsFetchCopiedFiles:
        if (transferPhase == tpWaitEcho && line.startsWith("ULY "))
            return ReplyEffect::EchoSeen;
        if (transferPhase <= tpEchoSeen && line.startsWith("Uploading"))
            return ReplyEffect::LoggerReady;
        // A logger that will not send the file says so instead of getting ready.
        return transferPhase <= tpEchoSeen && isErrorReply(line) ? ReplyEffect::Failed : ReplyEffect::None;
    case dsSendBackFile:
    case dsSendCutFiles:
    case dsSendCopiedFiles:
        // After the file: a logger that could not keep it says so.
        if (transferPhase == tpEndAnswer)
            return isErrorReply(line) ? ReplyEffect::Failed : ReplyEffect::None;
        if (transferPhase == tpWaitEcho && line.startsWith("DLY "))
            return ReplyEffect::EchoSeen;
        if (transferPhase <= tpEchoSeen && line.startsWith("YMODEM Download"))
            return ReplyEffect::LoggerReady;
        return transferPhase <= tpEchoSeen && isErrorReply(line) ? ReplyEffect::Failed : ReplyEffect::None;
    default:
        return line.isEmpty() ? ReplyEffect::None : ReplyEffect::CompleteKeep;
    }
}

void TreeParser::reset()
{
    rows = { "0,(root)" };
    paths = { "/" };
    m_path.clear();
    m_lastDepth = 0;
}

TreeParser::Line TreeParser::kind(const QByteArray& line)
{
    if (line.startsWith("------") || line.startsWith("Directory TREE for") || line == "TREE \\")
        return Line::Ignored;
    return line.isEmpty() ? Line::End : Line::Folder;
}

TreeParser::Line TreeParser::addLine(const QByteArray& line)
{
    if (const Line k = kind(line); k != Line::Folder)
        return k;
    int depth = 1;
    qsizetype at = 0;
    while (at + 1 < line.size() && line[at] == ' ' && line[at + 1] == ' ') {
        ++depth;
        at += 2;
    }
    const QByteArray name = line.mid(at);
    if (depth == 1 || m_lastDepth == 0) {
        // A malformed tree that begins deeper than the top level starts from the root all the same.
        m_path = "/" + name;
    } else {
        if (depth <= m_lastDepth) {
            for (int cut = m_lastDepth - depth + 1; cut > 0; --cut) {
                const qsizetype slash = m_path.lastIndexOf('/');
                if (slash < 0)
                    break;
                m_path.truncate(slash);
            }
        }
        m_path += "/" + name;
    }
    m_lastDepth = depth;
    rows << QByteArray::number(depth) + "," + name;
    paths << m_path;
    return Line::Folder;
}

namespace {

bool isLineEndByte(char c)
{
    return c == '\r' || c == '\n';
}

// Runs longer than this are blank lines after a line end, never a line end of their own.
constexpr qsizetype LongestLineEnd = 4;

} // namespace

QByteArray WithoutLeadingNoise(const QByteArray& line)
{
    qsizetype at = 0;
    while (at < line.size() && uchar(line[at]) < 0x20 && line[at] != '\t' && !isLineEndByte(line[at]))
        ++at;
    return line.mid(at);
}

void ReplyLineSplitter::start(const char* heading, LastLine isLast, bool endsEmpty)
{
    *this = ReplyLineSplitter();
    m_heading = heading;
    m_isLast = isLast;
    m_endsEmpty = endsEmpty;
}

void ReplyLineSplitter::add(char byte, QList<QByteArray>& lines)
{
    if (m_done)
        return;
    if (!m_end.isEmpty()) {
        m_buffer += byte;
        splitKnown(lines);
        return;
    }
    if (m_buffer.size() >= MaxReplyBytes) {
        // No reply of a logger is this long: it is dropped, and the step waits as for silence.
        m_done = true;
        m_buffer.clear();
        return;
    }
    m_buffer += byte;
    const qsizetype at = m_buffer.size() - 1;
    if (!isLineEndByte(byte)) {
        if (m_runStart >= 0) {
            // The run before this byte is complete: it ended the line before it.
            const QByteArray run = m_buffer.mid(m_runStart, at - m_runStart);
            const bool strayAtStart = m_runStart == 0;
            const QByteArray line = m_buffer.mid(m_lineStart, m_runStart - m_lineStart);
            m_runStart = -1;
            m_lineStart = at;
            if (!m_heading.isEmpty() && WithoutLeadingNoise(line).startsWith(m_heading)) {
                // The line after the heading ends as every line of the reply does; the echo and the
                // heading before are no lines to read.
                m_end = run;
                m_buffer = m_buffer.mid(at);
                splitKnown(lines);
                return;
            }
            if (!strayAtStart && run.size() <= LongestLineEnd) {
                auto it = std::find_if(m_runs.begin(), m_runs.end(), [&](const auto& r) { return r.first == run; });
                if (it == m_runs.end())
                    m_runs.append({ run, 1 });
                else
                    ++it->second;
            }
        }
        return;
    }
    if (m_runStart < 0) {
        m_runStart = at;
        const QByteArray line = m_buffer.mid(m_lineStart, at - m_lineStart);
        if (!line.isEmpty() && m_isLast && m_isLast(WithoutLeadingNoise(line))) {
            // The last line ends at its first CR or LF: nothing of a name is in it.
            const QByteArray end = commonRun();
            finish(end.isEmpty() ? QByteArray(1, byte) : end, m_lineStart, line, lines);
            return;
        }
    }
    if (m_endsEmpty) {
        const QByteArray run = m_buffer.mid(m_runStart);
        const QByteArray end = commonRun();
        if (!end.isEmpty() && run.startsWith(end + end))
            finish(end, m_runStart + end.size(), QByteArray(), lines);
    }
}

void ReplyLineSplitter::splitKnown(QList<QByteArray>& lines)
{
    if (m_cut) {
        // Only the line's end is looked for now; its beginning is kept.
        m_tail += m_buffer.back();
        m_buffer.chop(1);
        if (m_tail.size() > m_end.size())
            m_tail.remove(0, 1);
        if (m_tail == m_end) {
            lines << m_buffer + '\0';
            m_buffer.clear();
            m_tail.clear();
            m_cut = false;
        }
        return;
    }
    if (m_buffer.endsWith(m_end)) {
        m_buffer.chop(m_end.size());
        lines << m_buffer;
        m_buffer.clear();
    } else if (m_buffer.size() > MaxLineBytes + m_end.size()) {
        m_cut = true;
        m_tail = m_buffer.right(m_end.size() - 1);
        m_buffer.truncate(MaxLineBytes);
    }
}

QByteArray ReplyLineSplitter::commonRun() const
{
    QByteArray best;
    int count = 0;
    for (const auto& [run, n] : m_runs)
        if (n > count) {
            best = run;
            count = n;
        }
    return best;
}

void ReplyLineSplitter::finish(
    const QByteArray& end, qsizetype regionEnd, const QByteArray& last, QList<QByteArray>& lines)
{
    m_end = end;
    const QByteArray region = m_buffer.left(regionEnd);
    qsizetype from = 0;
    for (qsizetype hit; (hit = region.indexOf(end, from)) >= 0; from = hit + end.size())
        lines << region.mid(from, hit - from);
    // What the last run that was not the line end ended belongs to no line end: a line of its own.
    if (from < region.size())
        lines << region.mid(from);
    lines << last;
    m_buffer.clear();
    m_done = true;
}

TreeFolder SplitTreeRow(const QByteArray& row)
{
    const qsizetype comma = row.indexOf(',');
    if (comma < 0)
        return { 0, row };
    return { row.left(comma).toInt(), row.mid(comma + 1) };
}

ListingLine ParseListingLine(const QByteArray& line)
{
    ListingLine out;
    if (isEntryLine(line)) {
        if (line[ListingSizeColumn] == '<') {
            out.kind = ListingLine::Folder;
            return out;
        }
        // A line that is all blanks where the name belongs lists no file: it would be a file without a
        // name, which no command can name.
        if (line.mid(ListingNameColumn).trimmed().isEmpty())
            return out;
        qsizetype at = ListingSizeColumn;
        while (at < ListingNameColumn && line[at] == ' ')
            ++at;
        // The size must end, with a blank, before the name's column: a size that runs into it would
        // make its last digits the beginning of a name the logger never listed, and anything else in
        // front of the name could be the name's own beginning.
        qsizetype fieldEnd = at;
        while (fieldEnd < ListingNameColumn && line[fieldEnd] != ' ')
            ++fieldEnd;
        if (at < ListingNameColumn && line[ListingNameColumn - 1] != ' ')
            return out;
        out.kind = ListingLine::File;
        out.file.name = line.mid(ListingNameColumn);
        qsizetype end = at;
        while (end < fieldEnd && isDigit(line[end]))
            ++end;
        out.file.sizeKnown = false;
        if (end > at) {
            const QByteArray digits = line.mid(at, end - at);
            errno = 0;
            const unsigned long long size = std::strtoull(digits.constData(), nullptr, 10);
            if (errno != ERANGE) {
                out.file.size = size;
                out.file.sizeKnown = true;
            }
        }
        return out;
    }
    // The free-space line ends the listing; its exact columns vary between loggers.
    if (line.indexOf(" bytes free") > 0)
        out.kind = ListingLine::End;
    return out;
}

void SortListing(QList<DirFile>& files)
{
    std::stable_sort(files.begin(), files.end(), [](const DirFile& a, const DirFile& b) {
        const int d = compareNoCase(a.name, b.name);
        return d != 0 ? d < 0 : a.name < b.name;
    });
}

QByteArray DirFileEntryText(const DirFile& file)
{
    return "\"" + file.name + "\"," + (file.sizeKnown ? QByteArray::number(file.size) : QByteArray("?"));
}

QString FileSizeCaption(const DirFile& file)
{
    return file.sizeKnown ? QStringLiteral("Size = %1").arg(file.size) : QStringLiteral("Size = ?");
}

QByteArray ListingCommand(const QByteArray& folder, const QByteArray& mask)
{
    const bool root = folder.isEmpty() || folder == "/";
    if (mask == "*.*")
        return "DIR " + (root ? QByteArray("/") : folder) + "\r";
    if (root)
        return "DIR " + mask + "\r";
    return "DIR " + folder + "/" + mask + "\r";
}

QByteArray JoinDevicePath(const QByteArray& folder, const QByteArray& name)
{
    if (folder.isEmpty() || folder == "/")
        return "/" + name;
    return folder + "/" + name;
}

QByteArray DeviceBaseName(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QByteArray DeviceParent(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

bool SameDeviceName(const QByteArray& a, const QByteArray& b)
{
    return compareNoCase(a, b) == 0;
}

bool InsideDeviceFolder(const QByteArray& path, const QByteArray& folder)
{
    if (folder.isEmpty() || folder == "/")
        return true;
    if (SameDeviceName(path, folder))
        return true;
    return path.size() > folder.size() && path[folder.size()] == '/'
        && SameDeviceName(path.left(folder.size()), folder);
}

QString DeviceNameRefusal(const QString& name)
{
    static const QString forbidden = QStringLiteral("\"*/:<>?\\|");
    if (name.trimmed().isEmpty())
        return QStringLiteral("The name is empty.");
    if (name == "." || name == "..")
        return QStringLiteral("\".\" and \"..\" are not names.");
    if (name.size() > MaxDeviceNameLength)
        return QStringLiteral("The name is longer than %1 characters.").arg(MaxDeviceNameLength);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            return QStringLiteral("The name may not contain control characters.");
        if (u > 0xFF) {
            // A character outside the first plane is shown whole, not as half a pair.
            const qsizetype n = name[i].isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
            return QStringLiteral("The logger cannot store the character \"%1\".").arg(name.mid(i, n));
        }
        if (forbidden.contains(name[i]))
            return QStringLiteral("The name may not contain any of %1").arg(forbidden);
    }
    if (name.endsWith(' ') || name.endsWith('.'))
        return QStringLiteral("The name may not end with a blank or a dot.");
    return {};
}

QString ListedNameRefusal(const QByteArray& name)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return isBlankByte(c) || c == '\t'; }))
        return QStringLiteral("It has no name.");
    switch (hiddenCharacter(name)) {
    case Hidden::None:
        break;
    case Hidden::Control:
        return QStringLiteral(
            "It holds a control character, which the Ferrox would read as another name.");
    case Hidden::Direction:
        return QStringLiteral(
            "It holds a control of the writing direction, which would show the name in another order.");
    case Hidden::Invisible:
        return QStringLiteral(
            "It holds an invisible character or a control character, which would show it as another name.");
    }
    if (name.contains('"'))
        return QStringLiteral("It holds a double quote, which would end the name in a command.");
    if (name.contains('/') || name.contains('\\') || name.contains(':'))
        return QStringLiteral("It holds '/', '\\' or ':', which would lead out of its folder.");
    if (name == "." || name == "..")
        return QStringLiteral("\".\" and \"..\" are not names.");
    if (name.count('.') == name.size())
        return QStringLiteral("A name of dots only is no file's name.");
    // The logger's commands take these as masks: a command naming the file could act on many.
    for (char c : QByteArray("*?<>|"))
        if (name.contains(c))
            return QStringLiteral("It holds *, ?, <, > or |, which a command would take as a mask.");
    if (isBlankByte(name.back()) || name.endsWith('.'))
        return QStringLiteral("It ends with a blank or a dot, which the computer drops from a file name.");
    // A no-break space in front shows as a blank and reads as the name without it.
    if (uchar(name.front()) == 0xA0)
        return QStringLiteral("It begins with a no-break space, which shows the name as another one.");
    return {};
}

QString DevicePathRefusal(const QByteArray& path)
{
    for (const QByteArray& folder : path.split('/')) {
        if (folder.isEmpty())
            continue;
        if (const QString why = ListedNameRefusal(folder); !why.isEmpty())
            return QStringLiteral("Its folder \"%1\" cannot be worked on. %2")
                .arg(ShownDeviceName(folder), why);
    }
    return {};
}

QString VisibleDeviceText(const QByteArray& bytes)
{
    QString text = DeviceText(bytes);
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            c = QChar(0x2400 + u);
        else if (u == 0x7F)
            c = QChar(0x2421);
        else if (IsHiddenNameChar(u))
            c = QChar(0xFFFD); // a C1 control or the soft hyphen: no picture of its own
        else if (u == 0xA0)
            c = QChar(0x237D); // the no-break space's picture, so it is not read as a blank
    }
    return text;
}

QString ElideMiddle(const QString& name, int max)
{
    if (name.size() <= max)
        return name;
    const QString ellipsis = QStringLiteral("\u2026");
    const qsizetype head = (max - 1) / 2;
    const qsizetype tail = max - 1 - head;
    // A character outside the first plane is never cut in half.
    qsizetype end = head;
    if (end > 0 && name[end - 1].isHighSurrogate())
        --end;
    qsizetype start = name.size() - tail;
    if (start < name.size() && name[start].isLowSurrogate())
        ++start;
    return name.left(end) + ellipsis + name.mid(start);
}

QString CheckDeviceName(const QString& typed, QByteArray& bytes)
{
    const QString refusal = DeviceNameRefusal(typed);
    if (refusal.isEmpty())
        bytes = DeviceBytes(typed);
    return refusal;
}
