/*
 * Works on open stdio files and on folder trees. It packs file times into an MS-DOS date word,
 * inserts and deletes byte ranges inside a file, copies ranges and files, and moves, prunes and
 * counts trees through FindMatches. Byte moves inside a file go in 65000-byte pieces through a
 * heap buffer. Tree walks recurse only into real folders, since FindMatches reports a link to a
 * folder as no folder. DFCs and ExtractCFileName return static storage that later calls overwrite.
 */
#include "FileUtil.h"

#include "util/DayNumbers.h"
#include "util/FileSearch.h"
#include "util/Util.h"

#include <QFile>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long PieceSize = 65000;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

OpenFile openFile(const QString& path, const char* mode)
{
    return OpenFile(std::fopen(QFile::encodeName(path).constData(), mode));
}

// The MS-DOS date and time word of a local time, years clamped to what the word can hold.
uint32_t packDos(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1980)
        year = 1980;
    if (year > 2107)
        year = 2107;
    return uint32_t(year - 1980) << 25 | uint32_t(month & 0xF) << 21 | uint32_t(day & 0x1F) << 16
        | uint32_t(hour & 0x1F) << 11 | uint32_t(minute & 0x3F) << 5 | uint32_t((second / 2) & 0x1F);
}

// Returns false and leaves `word` as it was when the file is null or its time cannot be read, so
// GetFileDate and GetFileTime then leave their outputs unchanged.
bool fileWord(std::FILE* file, uint32_t& word)
{
    struct stat info { };
    if (!file || fstat(fileno(file), &info) != 0)
        return false;
    struct tm local { };
    const time_t when = info.st_mtime;
    if (!localtime_r(&when, &local))
        return false;
    word = packDos(
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return true;
}

std::unique_ptr<char[]> pieceBuffer()
{
    // nothrow gives null instead of an exception when memory runs out, and every caller then
    // returns false.
    return std::unique_ptr<char[]>(new (std::nothrow) char[PieceSize]);
}

bool readAt(std::FILE* file, off_t at, char* buffer, long size)
{
    // True only when the whole piece was read; a short read at end of file counts as failure.
    return fseeko(file, at, SEEK_SET) == 0 && std::fread(buffer, 1, size_t(size), file) == size_t(size);
}

bool writeAt(std::FILE* file, off_t at, const char* buffer, long size)
{
    return fseeko(file, at, SEEK_SET) == 0 && std::fwrite(buffer, 1, size_t(size), file) == size_t(size);
}

bool truncateOpen(std::FILE* file, off_t size)
{
    // Buffered bytes must reach the file before the cut, or they would land behind it.
    return std::fflush(file) == 0 && ftruncate(fileno(file), size) == 0;
}

} // namespace

QString DFC(const QString& folder, const std::string& name)
{
    return DFC(folder, QString::fromLatin1(name.data(), qsizetype(name.size())));
}

QString DFC(const std::string& folder, const QString& name)
{
    return DFC(QString::fromLatin1(folder.data(), qsizetype(folder.size())), name);
}

// Five rotating 250-byte buffers keep a result valid for the next four calls; a longer path is cut
// by snprintf. The text is also cut at its first blank, so "a/my file" gives "a/my".
char* DFCs(const char* folder, const char* name)
{
    static char buffers[5][250];
    static int next = 0;
    char* out = buffers[next];
    next = (next + 1) % 5;
    if (!folder || !*folder) {
        std::snprintf(out, sizeof buffers[0], "%s", name);
    } else {
        const bool hasSeparator = folder[std::strlen(folder) - 1] == '/';
        std::snprintf(out, sizeof buffers[0], "%s%s%s", folder, hasSeparator ? "" : "/", name);
    }
    if (char* blank = std::strchr(out, ' '))
        *blank = 0;
    return out;
}

// The double modulo keeps negative years non-negative. Examples: 1975 and 75 become 2075, 85 and
// 1985 become 1985, and -1 becomes 1999.
int GoodDate(int year)
{
    if (year >= 2000 && year <= 2099)
        return year;
    const int twoDigits = ((year % 100) + 100) % 100;
    return twoDigits >= 80 ? 1900 + twoDigits : 2000 + twoDigits;
}

void GetFileDate(std::FILE* file, int& month, int& day, int& year)
{
    uint32_t word = 0;
    if (!fileWord(file, word))
        return;
    month = int(word >> 21 & 0xF);
    day = int(word >> 16 & 0x1F);
    // The word's years 1980-2107 come back as 1980-2099 unchanged, while 2100-2107 become
    // 2000-2007.
    year = GoodDate(int(word >> 25) + 1980);
}

void GetFileTime(std::FILE* file, int& hour, int& minute, int& second)
{
    uint32_t word = 0;
    if (!fileWord(file, word))
        return;
    hour = int(word >> 11 & 0x1F);
    minute = int(word >> 5 & 0x3F);
    second = int(word & 0x1F) * 2;
}

void SetFileDateTime(const QString& mask, int month, int day, int year, int hour, int minute, int second)
{
    if (month == 2 && day == 29 && !IsLeapYear(GoodDate(year))) {
        month = 3;
        day = 1;
    }
    // Packing and unpacking the word applies the same year clamp and 2-second rounding as file
    // times read back. tm_year counts from 1900 and the word from 1980, hence the +80. tm_isdst -1
    // lets mktime decide whether daylight time applies.
    const uint32_t word = packDos(GoodDate(year), month, day, hour, minute, second);
    struct tm local { };
    local.tm_year = int(word >> 25) + 80;
    local.tm_mon = int(word >> 21 & 0xF) - 1;
    local.tm_mday = int(word >> 16 & 0x1F);
    local.tm_hour = int(word >> 11 & 0x1F);
    local.tm_min = int(word >> 5 & 0x3F);
    local.tm_sec = int(word & 0x1F) * 2;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    const QString folder = SplitSearchMask(mask).folder;
    // PlainFiles skips folders, links and hidden names. A file that cannot be opened for reading
    // and writing is skipped. UTIME_OMIT keeps the access time, and only the modification time is
    // set, to a whole second.
    for (const FoundEntry& entry : FindMatches(mask, SearchKind::PlainFiles)) {
        OpenFile file = openFile(DFC(folder, entry.name), "r+b");
        if (!file)
            continue;
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { when, 0 } };
        futimens(fileno(file.get()), times);
    }
}

void SetFileDateTime(const QString& mask)
{
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The current date and time are read back from FGetDate's and FGetTime's texts as two-digit
    // fields, so the year passes through GoodDate and the seconds are rounded down to even in the
    // word.
    std::sscanf(FGetDate(), "%2d/%2d/%2d", &month, &day, &year);
    std::sscanf(FGetTime(), "%2d:%2d:%2d", &hour, &minute, &second);
    SetFileDateTime(mask, month, day, year, hour, minute, second);
}

bool fstrbig(std::FILE* file, char* buffer)
{
    return fstrLimited(file, buffer, 9998);
}

bool fstrmed(std::FILE* file, char* buffer)
{
    return fstrLimited(file, buffer, 998);
}

// Opens a gap of `count` bytes at `offset` (which may equal the size) and leaves the file
// positioned at the gap. A negative fill leaves the gap holding the bytes that were there before.
// For example, size 10, offset 4 and count 3 gives a 13-byte file with old bytes 4-9 at 7-12.
bool OpenFileInsert(std::FILE* file, long offset, long count, int fill)
{
    if (!file || count <= 0)
        return false;
    const int64_t size = filesize64(file);
    if (offset < 0 || offset > size)
        return false;
    const auto buffer = pieceBuffer();
    // The file is extended first, so every piece written above the old end lands inside it.
    if (!buffer || !truncateOpen(file, off_t(size + count)))
        return false;
    // The tail moves up from its end backwards, so no byte is overwritten before it has moved.
    int64_t remaining = size - offset;
    while (remaining > 0) {
        const long piece = long(remaining < PieceSize ? remaining : PieceSize);
        const off_t from = off_t(offset + remaining - piece);
        if (!readAt(file, from, buffer.get(), piece) || !writeAt(file, from + count, buffer.get(), piece))
            return false;
        remaining -= piece;
    }
    if (fill >= 0) {
        std::memset(buffer.get(), fill & 0xFF, size_t(PieceSize));
        for (long done = 0; done < count;) {
            const long piece = count - done < PieceSize ? count - done : PieceSize;
            if (!writeAt(file, off_t(offset + done), buffer.get(), piece))
                return false;
            done += piece;
        }
    }
    return fseeko(file, offset, SEEK_SET) == 0;
}

// A count of zero or less succeeds without change, and a count past the end is cut to the end. The
// tail moves down front to back, which cannot overwrite unread bytes because the destination lies
// below the source. For example, size 10, offset 4 and count 3 moves bytes 7-9 to 4-6, cuts the
// file to 7 and leaves the position at 7, the new end.
bool OpenFileDelete(std::FILE* file, long offset, long count)
{
    if (count <= 0)
        return true;
    if (!file || offset < 0)
        return false;
    const int64_t size = filesize64(file);
    if (offset >= size)
        return false;
    if (count > size - offset)
        count = long(size - offset);
    const auto buffer = pieceBuffer();
    if (!buffer)
        return false;
    int64_t moved = 0;
    for (int64_t from = offset + count; from < size;) {
        const long piece = long(size - from < PieceSize ? size - from : PieceSize);
        if (!readAt(file, off_t(from), buffer.get(), piece)
            || !writeAt(file, off_t(offset + moved), buffer.get(), piece))
            return false;
        from += piece;
        moved += piece;
    }
    if (!truncateOpen(file, off_t(size - count)))
        return false;
    return fseeko(file, off_t(offset + moved), SEEK_SET) == 0;
}

// Copies bytes first to last inclusive from the source to the destination's current position. It
// stops without any report at end of file or on a short write.
void OpenFileCopy(std::FILE* source, long first, long last, std::FILE* destination)
{
    if (!source || !destination || last < first || fseeko(source, first, SEEK_SET) != 0)
        return;
    const auto buffer = pieceBuffer();
    if (!buffer)
        return;
    for (int64_t left = int64_t(last) - first + 1; left > 0;) {
        const long piece = long(left < PieceSize ? left : PieceSize);
        const size_t got = std::fread(buffer.get(), 1, size_t(piece), source);
        if (got == 0 || std::fwrite(buffer.get(), 1, got, destination) != got)
            return;
        left -= long(got);
    }
}

// A new or restarted file is created or truncated. An existing one is opened for update and
// positioned at its end for appending. Returns null when open fails, and the caller closes the
// file.
std::FILE* FileCheckOpen(const QString& path, bool startAfresh)
{
    const QByteArray name = QFile::encodeName(path);
    if (startAfresh || !PathExists(path))
        return std::fopen(name.constData(), "w+b");
    std::FILE* file = std::fopen(name.constData(), "r+b");
    if (file)
        fseeko(file, 0, SEEK_END);
    return file;
}

bool FileAppend(const QString& target, const QString& source)
{
    if (!PathExists(target) || !PathExists(source))
        return false;
    OpenFile out = openFile(target, "r+b");
    OpenFile in = openFile(source, "rb");
    if (!out || !in || fseeko(out.get(), 0, SEEK_END) != 0)
        return false;
    const int64_t size = filesize64(in.get());
    if (size > LONG_MAX)
        return false;
    // An empty source gives last = -1, below first, so nothing is copied and the result is still
    // true. A copy that stops early also returns true.
    OpenFileCopy(in.get(), 0, long(size - 1), out.get());
    return true;
}

// Every non-folder entry is unlinked, including a link to a folder, whose target stays untouched.
// Errors are ignored, and the final rmdir fails if anything remains.
void PruneDirectory(const QString& folder)
{
    // An empty folder would mean the current folder, and "/" everything.
    if (folder.isEmpty() || folder == QLatin1String("/") || !IsRealFolder(folder))
        return;
    for (const FoundEntry& entry : FindMatches(DFC(folder, "*.*"), SearchKind::AnyEntry)) {
        const QString path = DFC(folder, entry.name);
        if (entry.isFolder)
            PruneDirectory(path);
        else
            ::unlink(QFile::encodeName(path).constData());
    }
    ::rmdir(QFile::encodeName(folder).constData());
}

// Counts files, links and hidden names in every real subfolder; the folders themselves are not
// counted.
int DirectoryFileCount(const QString& folder)
{
    if (folder.isEmpty() || !IsRealFolder(folder))
        return 0;
    int count = 0;
    for (const FoundEntry& entry : FindMatches(DFC(folder, "*.*"), SearchKind::AnyEntry))
        count += entry.isFolder ? DirectoryFileCount(DFC(folder, entry.name)) : 1;
    return count;
}

bool MoveDirectory(const QString& source, const QString& destination)
{
    // Moving a folder into itself would recurse without end, so it is refused. The destination
    // folder must already exist, because rename into a missing folder fails with an error other
    // than EXDEV; only subfolders are created. A failure part-way leaves the entries already moved
    // where they are.
    if (source.isEmpty() || !IsRealFolder(source) || IsSameOrInside(destination, source))
        return false;
    for (const FoundEntry& entry : FindMatches(DFC(source, "*.*"), SearchKind::AnyEntry)) {
        const QString from = DFC(source, entry.name);
        const QString to = DFC(destination, entry.name);
        if (entry.isFolder) {
            if (!MakeFolder(to) || !MoveDirectory(from, to))
                return false;
        } else if (!MoveFileReplacing(from, to)) {
            return false;
        }
    }
    ::rmdir(QFile::encodeName(source).constData());
    return true;
}

// Copies the mask's matches into the destination and recurses into real folders. A link to a
// folder is skipped, and a link to a file is copied as the file it points to.
bool DirectFileCopy(const QString& mask, const QString& destination, bool overwrite)
{
    const QString folder = SplitSearchMask(mask).folder;
    if (IsSameOrInside(destination, folder.isEmpty() ? QStringLiteral(".") : folder))
        return false;
    const std::vector<FoundEntry> matches = FindMatches(mask, SearchKind::AnyEntry);
    if (matches.empty())
        return false;
    for (const FoundEntry& entry : matches) {
        const QString from = DFC(folder, entry.name);
        const QString to = DFC(destination, entry.name);
        if (entry.isLinkToFolder)
            continue;
        if (entry.isFolder) {
            if (MakeFolder(to))
                DirectFileCopy(DFC(from, "*.*"), to, overwrite);
            continue;
        }
        if (!overwrite && PathExists(to))
            continue;
        // Without overwrite, an existing file was skipped above, and failIfExists also makes a
        // file that appears in between fail the copy instead of being replaced.
        if (!CopyFileKeepingTime(from, to, !overwrite))
            return false;
    }
    return true;
}

// Unlinks every non-folder match, removing a link rather than its target. It stops at the first
// failure, leaving the rest, and returns false when nothing matches.
bool DirectFileDelete(const QString& mask)
{
    const std::vector<FoundEntry> matches = FindMatches(mask, SearchKind::AnyEntry);
    if (matches.empty())
        return false;
    const QString folder = SplitSearchMask(mask).folder;
    for (const FoundEntry& entry : matches) {
        if (entry.isFolder)
            continue;
        if (::unlink(QFile::encodeName(DFC(folder, entry.name)).constData()) != 0)
            return false;
    }
    return true;
}

// Picks the match whose last three characters start with a digit 1-9 and give the largest atoi
// value. For example, "backup.117" gives 117, "backup.017" is skipped, and "a.b.12x" gives 12. On
// a tie the first one found wins, in FindMatches' unspecified order. With no candidate, number is
// -1 and the path is empty.
QString FindLatest(const QString& mask, int& number)
{
    QString latest;
    int best = -1;
    const QString folder = SplitSearchMask(mask).folder;
    for (const FoundEntry& entry : FindMatches(mask, SearchKind::AnyEntry)) {
        const QByteArray name = NarrowText(entry.name);
        if (name.size() <= 5)
            continue;
        const char* third = name.constData() + name.size() - 3;
        if (*third < '1' || *third > '9')
            continue;
        const int value = std::atoi(third);
        if (value > best) {
            best = value;
            latest = DFC(folder, entry.name);
        }
    }
    number = best;
    return latest;
}

std::string ExtractAnsiFileName(const QString& path)
{
    const QByteArray name = NarrowText(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    return std::string(name.constData(), size_t(name.size()));
}

const char* ExtractCFileName(const QString& path)
{
    // The static string is overwritten by the next call, so the returned pointer is valid only
    // until then.
    static std::string name;
    name = ExtractAnsiFileName(path);
    return name.c_str();
}
