/*
 * Program-wide helpers, with the clock and beep hooks held in atomics so that installing one while
 * another thread reads it is no data race. The date, time and TDateTime readers all call
 * CurrentLocalDateTime, so a pinned clock reaches each of them. fstr reads lines with fgets and
 * then cleans them. The narrow copies build a malloc'd text with makechar and free it once copied.
 */
#include "Util.h"

#include <QFile>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

std::atomic<ClockHook> g_clockHook { nullptr };
std::atomic<SoundHook> g_soundHook { nullptr };

int32_t saturate32(int64_t size)
{
    return size > INT32_MAX ? INT32_MAX : int32_t(size);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Removes, in one pass, every byte whose signed value is below 32 except TAB.
void cleanLine(char* text)
{
    char* out = text;
    for (const char* in = text; *in; ++in) {
        // The signed cast makes every byte from 0x80 up negative, so those are dropped along with
        // the control bytes, and so is the '\n' that fgets keeps.
        const signed char b = static_cast<signed char>(*in);
        if (b >= 32 || b == '\t')
            *out++ = *in;
    }
    *out = 0;
}

} // namespace

QString DFC(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    // "/a" and "b" give "/a/b", as do "/a/" and "b"; an empty folder returns the name alone.
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString DFC(const QString& folder, const char* name)
{
    return DFC(folder, QString::fromLatin1(name));
}

void SetClockHook(ClockHook hook)
{
    g_clockHook.store(hook);
}

QDateTime CurrentLocalDateTime()
{
    const ClockHook hook = g_clockHook.load();
    return hook ? hook() : QDateTime::currentDateTime();
}

char* ClockDateBuffer()
{
    static char text[ClockTextSize];
    return text;
}

char* ClockTimeBuffer()
{
    static char text[ClockTextSize];
    return text;
}

char* FGetDate()
{
    char* text = ClockDateBuffer();
    const QDate today = CurrentLocalDateTime().date();
    // Only the year's last two digits are printed, zero-padded; snprintf keeps the text inside the
    // shared ClockTextSize buffer.
    std::snprintf(text, ClockTextSize, "%02i/%02i/%02i", today.month(), today.day(), today.year() % 100);
    return text;
}

char* FGetTime()
{
    char* text = ClockTimeBuffer();
    const QTime now = CurrentLocalDateTime().time();
    std::snprintf(text, ClockTextSize, "%02i:%02i:%02i", now.hour(), now.minute(), now.second());
    return text;
}

TDateTime TGetDateTime()
{
    return TDateTime::fromQDateTime(CurrentLocalDateTime());
}

void nullclose(std::FILE*& file)
{
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

int64_t filesize64(std::FILE* file)
{
    if (!file)
        return 0;
    // The position is saved first and restored after measuring, so a reader in the middle of the
    // file continues where it was.
    const off_t position = ftello(file);
    if (position < 0 || fseeko(file, 0, SEEK_END) != 0)
        return 0;
    const off_t size = ftello(file);
    fseeko(file, position, SEEK_SET);
    return size < 0 ? 0 : int64_t(size);
}

int32_t filesize(std::FILE* file)
{
    return saturate32(filesize64(file));
}

int32_t ClosedFileSize(const QString& path)
{
    struct stat info { };
    // stat follows a symbolic link to its target; folders and other non-regular files count as 0.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return saturate32(int64_t(info.st_size));
}

bool fstrLimited(std::FILE* file, char* buffer, int maxLine)
{
    // A piece of exactly maxLine bytes leaves its line end unread: the next call reads that line end
    // as a line of its own, which cleans to an empty line.
    buffer[maxLine + 1] = 0;
    // fgets stores at most maxLine bytes and a terminator, so the buffer needs maxLine + 2 bytes
    // for the write one place beyond: FstrMaxLine 289 gives FstrBufferSize 291.
    if (!std::fgets(buffer, maxLine + 1, file)) {
        buffer[maxLine] = 0;
        return false;
    }
    buffer[maxLine] = 0;
    cleanLine(buffer);
    return true;
}

bool fstr(std::FILE* file, char* buffer)
{
    return fstrLimited(file, buffer, FstrMaxLine);
}

char* KillSpaces(char* text)
{
    const char* first = text;
    while (isBlank(*first))
        ++first;
    // memmove, because source and destination overlap; strlen + 1 carries the terminator along.
    if (first != text)
        std::memmove(text, first, std::strlen(first) + 1);
    KillTrailingSpaces(text);
    return text;
}

void KillTrailingSpaces(char* text)
{
    for (size_t length = std::strlen(text); length > 0 && isBlank(text[length - 1]); --length)
        text[length - 1] = 0;
}

QByteArray NarrowText(const QString& text)
{
    QByteArray narrow;
    narrow.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() <= 0xFF)
            narrow.append(char(c.unicode()));
    }
    return narrow;
}

char* makechar(const char16_t* text)
{
    const size_t length = std::char_traits<char16_t>::length(text);
    char* copy = static_cast<char*>(std::malloc(length + 10));
    if (!copy)
        return nullptr;
    char* out = copy;
    // Characters above 255 are skipped, so the copy is never longer than the source and fits the
    // allocation.
    for (const char16_t* in = text; *in; ++in) {
        if (*in <= 0xFF)
            *out++ = char(*in);
    }
    *out = 0;
    return copy;
}

char* makechar(const QString& text)
{
    const QByteArray narrow = NarrowText(text);
    char* copy = static_cast<char*>(std::malloc(size_t(narrow.size()) + 10));
    if (copy)
        std::memcpy(copy, narrow.constData(), size_t(narrow.size()) + 1);
    return copy;
}

namespace {

char* copyNarrow(char* dest, char* narrow)
{
    // A failed allocation leaves an empty text in dest.
    if (!narrow) {
        *dest = 0;
        return dest;
    }
    std::strcpy(dest, narrow);
    std::free(narrow);
    return dest;
}

} // namespace

char* strcpy(char* dest, const char16_t* source)
{
    return copyNarrow(dest, makechar(source));
}

char* strcpy(char* dest, const QString& source)
{
    return copyNarrow(dest, makechar(source));
}

const char* LastCharPos(const char* text, int c)
{
    const char* found = nullptr;
    for (const char* p = text; *p; ++p) {
        // The byte is compared as a signed value, so a byte from 0x80 up matches only a negative
        // c; the scan runs to the end to keep the last match.
        if (int(static_cast<signed char>(*p)) == c)
            found = p;
    }
    return found;
}

char* LastCharPos(char* text, int c)
{
    return const_cast<char*>(LastCharPos(static_cast<const char*>(text), c));
}

void SetSoundHook(SoundHook hook)
{
    g_soundHook.store(hook);
}

void MakeSound(unsigned int type)
{
    const SoundHook hook = g_soundHook.load();
    if (hook)
        hook(type);
}
