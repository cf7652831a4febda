#include "device/DeviceReplies.h"

#include "device/DeviceSession.h"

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

// The bidirectional embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) in the form a
// name of bytes can hold them, UTF-8: shown by a program that reads the name so, they reorder what
// follows ("\u202Egz.rat.exe" reads "exe.tar.gz").
bool holdsBidiControl(const QByteArray& name)
{
    for (qsizetype i = 0; i + 2 < name.size(); ++i) {
        if (uchar(name[i]) != 0xE2)
            continue;
        const uchar b1 = uchar(name[i + 1]);
        const uchar b2 = uchar(name[i + 2]);
        if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
            return true;
    }
    return false;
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
        out.kind = ListingLine::File;
        out.file.name = line.mid(ListingNameColumn);
        qsizetype at = ListingSizeColumn;
        while (at < ListingNameColumn && line[at] == ' ')
            ++at;
        qsizetype end = at;
        while (end < ListingNameColumn && isDigit(line[end]))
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
    if (name.trimmed().isEmpty())
        return QStringLiteral("It has no name.");
    for (char c : name) {
        const uchar u = uchar(c);
        if (u < 0x20 || u == 0x7F)
            return QStringLiteral(
                "It holds a control character, which the Ferrox would read as another name.");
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
    if (name.endsWith(' ') || name.endsWith('.'))
        return QStringLiteral("It ends with a blank or a dot, which the computer drops from a file name.");
    if (holdsBidiControl(name))
        return QStringLiteral(
            "It holds a control of the writing direction, which would show the name in another order.");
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
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            c = QChar(0x2421);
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
