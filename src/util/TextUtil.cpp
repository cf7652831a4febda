/*
 * Narrow and wide string helpers that copy with a bound, compare across char and char16_t, pad,
 * clamp and read numbers, plus a scanner for comma-separated records. Each wide text is first
 * narrowed to a heap copy held by NarrowCopy and released with std::free on scope exit, then
 * handled by the narrow code; a null wide text compares as equal. The ScanFor functions share one
 * cursor protocol. A null or exhausted cursor comes back unchanged and the value is left alone;
 * otherwise one field is read and the cursor after its comma is returned, or null after the last
 * field, so calls chain field by field.
 */
#include "TextUtil.h"

#include "util/Util.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using NarrowCopy = std::unique_ptr<char, FreeDeleter>;

NarrowCopy narrow(const char16_t* text)
{
    return NarrowCopy(text ? makechar(text) : nullptr);
}

int nonNegative(int count)
{
    return count < 0 ? 0 : count;
}

// Only a to z fold, to upper case; bytes above 127 stay as they are, so accented letters compare
// by their exact byte.
char foldAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Stops at the first difference, at a shared terminator, or after limit bytes; bytes compare
// unsigned, so "abc" against "ABD" gives -1 at 'C' < 'D'.
int compareFolded(const char* a, const char* b, size_t limit)
{
    for (size_t i = 0; i < limit; ++i) {
        const unsigned char ca = static_cast<unsigned char>(foldAscii(a[i]));
        const unsigned char cb = static_cast<unsigned char>(foldAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

bool atEnd(const char* cursor)
{
    return !cursor || *cursor == 0;
}

char* nextField(char* cursor)
{
    char* comma = std::strchr(cursor, ',');
    return comma ? comma + 1 : nullptr;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The leading decimal number as atoi reads it (white space, an optional sign, digits), saturating
// instead of overflowing; `read` tells whether any digit was there.
long long leadingNumber(const char* text, bool* read = nullptr, const char** end = nullptr)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long value = 0;
    const char* first = p;
    for (; isDigit(*p); ++p) {
        // Digits past the bound are consumed but not added, so the value stays below about 10^13
        // and fits a long long; SaturatedInt later turns it into INT_MAX or INT_MIN.
        if (value < 1000000000000LL)
            value = value * 10 + (*p - '0');
    }
    if (read)
        *read = p != first;
    if (end)
        *end = p;
    return negative ? -value : value;
}

} // namespace

// dest needs count + 1 bytes; strncpy fills the rest of the first count bytes with zeros when
// source is shorter, and a negative count leaves an empty string.
char* strzcpy(char* dest, const char* source, int count)
{
    count = nonNegative(count);
    std::strncpy(dest, source, size_t(count));
    dest[count] = 0;
    return dest;
}

char* strzcpykill(char* dest, const char* source, int count)
{
    return KillSpaces(strzcpy(dest, source, count));
}

char* strzcpykill(char* dest, char* source, int count)
{
    return strzcpykill(dest, static_cast<const char*>(source), count);
}

void strzcpy(char* dest, const char16_t* source, int count)
{
    const NarrowCopy copy = narrow(source);
    // A null source leaves dest empty rather than untouched.
    if (!copy) {
        *dest = 0;
        return;
    }
    strzcpy(dest, copy.get(), count);
}

char* strzcpykill(char* dest, const char16_t* source, int count)
{
    strzcpy(dest, source, count);
    return KillSpaces(dest);
}

int strzcpy(char16_t* dest, const char* source, int count)
{
    count = nonNegative(count);
    int n = 0;
    for (; n < count && source[n]; ++n)
        dest[n] = char16_t(static_cast<unsigned char>(source[n]));
    dest[n] = 0;
    // dest needs count + 1 units; this second terminator closes the buffer at its end whatever
    // length was copied.
    dest[count] = 0;
    return n;
}

int strcpy(char16_t* dest, const char* source)
{
    int n = 0;
    for (; source[n]; ++n)
        dest[n] = char16_t(static_cast<unsigned char>(source[n]));
    dest[n] = 0;
    return n;
}

char16_t* strzcpy(char16_t* dest, const char16_t* source, int count)
{
    count = nonNegative(count);
    int n = 0;
    for (; n < count && source[n]; ++n)
        dest[n] = source[n];
    // Unlike the narrow copy, the wide one zero-fills every unit from the copied end through index
    // count.
    for (; n <= count; ++n)
        dest[n] = 0;
    return dest;
}

// Clears the bytes from the terminator up to count - 1 and returns the larger of the text length
// and count: "ab" with count 5 clears indexes 2 to 4 and returns 5.
int ZeroFill(char* text, int count)
{
    const int length = int(std::strlen(text));
    for (int i = length; i < count; ++i)
        text[i] = 0;
    return length > count ? length : count;
}

int strcmp(char* a, const char16_t* b)
{
    const NarrowCopy nb = narrow(b);
    return nb ? std::strcmp(a, nb.get()) : 0;
}

int strcmp(char16_t* a, const char* b)
{
    const NarrowCopy na = narrow(a);
    return na ? std::strcmp(na.get(), b) : 0;
}

int strncmp(char16_t* a, const char* b, int count)
{
    const NarrowCopy na = narrow(a);
    return na ? std::strncmp(na.get(), b, size_t(nonNegative(count))) : 0;
}

int stricmp(char16_t* a, const char* b)
{
    const NarrowCopy na = narrow(a);
    // SIZE_MAX leaves only the terminators and the first difference to end the comparison.
    return na ? compareFolded(na.get(), b, SIZE_MAX) : 0;
}

int stricmp(char* a, const char16_t* b)
{
    const NarrowCopy nb = narrow(b);
    return nb ? compareFolded(a, nb.get(), SIZE_MAX) : 0;
}

int stricmp(char16_t* a, const char16_t* b)
{
    const NarrowCopy na = narrow(a);
    const NarrowCopy nb = narrow(b);
    return na && nb ? compareFolded(na.get(), nb.get(), SIZE_MAX) : 0;
}

int strnicmp(char16_t* a, const char* b, int count)
{
    const NarrowCopy na = narrow(a);
    return na ? compareFolded(na.get(), b, size_t(nonNegative(count))) : 0;
}

int strnicmp(char* a, const char16_t* b, int count)
{
    const NarrowCopy nb = narrow(b);
    return nb ? compareFolded(a, nb.get(), size_t(nonNegative(count))) : 0;
}

int strcmp(char16_t* a, const char16_t* b)
{
    // char16_t is unsigned, so units above 0x7FFF order after the ASCII ones.
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == 0)
            return 0;
    }
}

char* stristr(char* text, char* needle, bool ignoreCase)
{
    if (!ignoreCase)
        return std::strstr(text, needle);
    const size_t textLength = std::strlen(text);
    const size_t needleLength = std::strlen(needle);
    NarrowCopy t(static_cast<char*>(std::malloc(textLength + 10)));
    NarrowCopy n(static_cast<char*>(std::malloc(needleLength + 10)));
    // A failed allocation reports no match.
    if (!t || !n)
        return nullptr;
    // Folding keeps every byte in its place, so the offset found in the folded copy is also the
    // match's offset in text; both loops copy the terminators too.
    for (size_t i = 0; i <= textLength; ++i)
        t.get()[i] = foldAscii(text[i]);
    for (size_t i = 0; i <= needleLength; ++i)
        n.get()[i] = foldAscii(needle[i]);
    const char* found = std::strstr(t.get(), n.get());
    return found ? text + (found - t.get()) : nullptr;
}

char* stristr(char* text, char* needle)
{
    return stristr(text, needle, true);
}

// The result lives in one static buffer that the next call overwrites; counts above 999 are cut to
// 999 and negative ones give "".
char* Reps(int count, int c)
{
    static char text[1000];
    if (count > 999)
        count = 999;
    count = nonNegative(count);
    std::memset(text, c, size_t(count));
    text[count] = 0;
    return text;
}

void FillWithString(char* buffer, int count, int c)
{
    count = nonNegative(count);
    std::memset(buffer, c, size_t(count));
    buffer[count] = 0;
}

char* ForceWidth(char* text, int width)
{
    width = nonNegative(width);
    const int length = int(std::strlen(text));
    // text must hold width + 1 bytes; the padding spaces come from Reps, so its buffer changes as
    // well.
    if (length <= width)
        std::strcat(text, Reps(width - length, ' '));
    else
        text[width] = 0;
    return text;
}

char* SpacePad(char* dest, char* source, int width)
{
    strzcpy(dest, source, width);
    return ForceWidth(dest, width);
}

int KillGarbage(char* text)
{
    int replaced = 0;
    for (char* p = text; *p; ++p) {
        // Bytes of 128 and above read negative as signed char, so they become blanks along with
        // tab and the other controls; the number of replacements is returned.
        if (static_cast<signed char>(*p) < 32) {
            *p = ' ';
            ++replaced;
        }
    }
    return replaced;
}

bool IsADigit(char c)
{
    return isDigit(c);
}

bool IsAHexDigit(char c)
{
    // Only upper-case A to F count.
    return isDigit(c) || (c >= 'A' && c <= 'F');
}

int LastCharacter(const QString& text)
{
    return text.isEmpty() ? 0 : text.back().unicode();
}

int LastCharacter(const std::string& text)
{
    // The byte is sign-extended, so a last byte of 0xE9 gives -23, not 233.
    return text.empty() ? 0 : int(static_cast<signed char>(text.back()));
}

int atoi(const char16_t* text)
{
    // Latin-1 characters above 127 are no digits, so the narrow copy reads the same number.
    const NarrowCopy copy = narrow(text);
    return copy ? SaturatedInt(leadingNumber(copy.get())) : 0;
}

int SaturatedInt(long long value)
{
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

int SaturatedInt(double value)
{
    // NaN is the only value unequal to itself; it gives 0. Other in-range values truncate toward
    // zero: -2.9 gives -2.
    if (!(value == value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(value);
}

double dabs(double value)
{
    return value >= 0 ? value : -value;
}

namespace {
// When low exceeds high, the result is low for values below low and high for all others.
template <typename T> void clampInto(T& value, T low, T high)
{
    if (value < low)
        value = low;
    else if (value > high)
        value = high;
}
} // namespace

void range(int& value, int low, int high)
{
    clampInto(value, low, high);
}

void range(unsigned int& value, unsigned int low, unsigned int high)
{
    clampInto(value, low, high);
}

void range(long& value, long low, long high)
{
    clampInto(value, low, high);
}

void range(double& value, double low, double high)
{
    clampInto(value, low, high);
}

void range(int* value, int low, int high)
{
    clampInto(*value, low, high);
}

void swapnum(int& a, int& b)
{
    const int t = a;
    a = b;
    b = t;
}

int ValueAt(char* text, int position, int width)
{
    // A position past the text or a negative argument gives 0; the width is capped at 9 digits to
    // fit piece, so "AB12345" at position 2 with width 3 reads 123.
    if (position < 0 || width < 0 || position >= int(std::strlen(text)))
        return 0;
    if (width > 9)
        width = 9;
    char piece[10];
    strzcpy(piece, text + position, width);
    return SaturatedInt(leadingNumber(piece));
}

// Returns the text after the n-th comma, text itself for n 0, or null when fewer than n commas
// exist.
char* ValAfterComma(char* text, int n)
{
    char* p = text;
    for (int i = 0; i < n; ++i) {
        p = std::strchr(p, ',');
        if (!p)
            return nullptr;
        ++p;
    }
    return p;
}

char* ScanForNumber(char* cursor, int& value)
{
    if (atEnd(cursor))
        return cursor;
    // An empty field, such as the first of ",5", has no digits and stores 0.
    value = SaturatedInt(leadingNumber(cursor));
    return nextField(cursor);
}

namespace {
// The int scanner's value stored unsigned.
template <typename Scan> char* scanUnsigned(char* cursor, unsigned int& value, Scan scan)
{
    int number = 0;
    char* next = scan(cursor, number);
    // Storing only on a non-empty cursor keeps the caller's value as the int scanner does; a
    // negative field wraps, so -1 stores 4294967295.
    if (!atEnd(cursor))
        value = static_cast<unsigned int>(number);
    return next;
}
} // namespace

char* ScanForNumber(char* cursor, unsigned int& value)
{
    return scanUnsigned(cursor, value, [](char* c, int& v) { return ScanForNumber(c, v); });
}

char* ScanForNumber(char* cursor, double& value)
{
    if (atEnd(cursor))
        return cursor;
    value = std::atof(cursor);
    return nextField(cursor);
}

bool ReadTenths(const char* text, int& tenths)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
        // The number follows its sign at once: a second sign ("-+8") or a blank after it is no number.
        if (!isDigit(*p) && *p != '.')
            return false;
    }
    bool wholeRead = false;
    const char* end = p;
    const long long whole = leadingNumber(p, &wholeRead, &end);
    long long value = whole * 10;
    bool fractionRead = false;
    // Only the first decimal digit counts and the rest is dropped: "12.37" gives 123, ".5" gives 5
    // and "-.5" gives -5.
    if (*end == '.' && isDigit(end[1])) {
        value += end[1] - '0';
        fractionRead = true;
    }
    if (!wholeRead && !fractionRead)
        return false;
    tenths = SaturatedInt(negative ? -value : value);
    return true;
}

char* ScanForTenthNumber(char* cursor, int& value)
{
    if (atEnd(cursor))
        return cursor;
    int tenths = 0;
    // A field that is no number stores 0, since tenths starts at 0 and ReadTenths leaves it alone
    // on failure.
    ReadTenths(cursor, tenths);
    value = tenths;
    return nextField(cursor);
}

char* ScanForTenthNumber(char* cursor, unsigned int& value)
{
    return scanUnsigned(cursor, value, [](char* c, int& v) { return ScanForTenthNumber(c, v); });
}

namespace {

// Finds the field's text and hands it to `store` (start and length); returns the next cursor, or null
// for an unclosed quote, which stores nothing.
template <typename Store> char* scanString(char* cursor, Store store)
{
    if (atEnd(cursor))
        return cursor;
    // A quoted field runs to the next quote and may hold commas; one comma directly after the
    // closing quote is skipped. An unquoted field ends at the next comma, and null follows the
    // last one.
    if (*cursor == '"') {
        char* closing = std::strchr(cursor + 1, '"');
        if (!closing)
            return nullptr;
        store(cursor + 1, size_t(closing - cursor - 1));
        char* next = closing + 1;
        return *next == ',' ? next + 1 : next;
    }
    char* comma = std::strchr(cursor, ',');
    store(cursor, comma ? size_t(comma - cursor) : std::strlen(cursor));
    return comma ? comma + 1 : nullptr;
}

} // namespace

char* ScanForString(char* cursor, char* out)
{
    // out needs room for the whole field plus its terminator.
    return scanString(cursor, [out](const char* start, size_t length) {
        std::memcpy(out, start, length);
        out[length] = 0;
    });
}

char* ScanForString(char* cursor, char* out, int size)
{
    return scanString(cursor, [out, size](const char* start, size_t length) {
        // A size of 0 or less stores nothing; a longer field is cut to size - 1 bytes.
        if (size <= 0)
            return;
        if (length > size_t(size - 1))
            length = size_t(size - 1);
        std::memcpy(out, start, length);
        out[length] = 0;
    });
}

char* ScanForString(char* cursor, QString& out)
{
    return scanString(cursor,
        [&out](const char* start, size_t length) { out = QString::fromLatin1(start, qsizetype(length)); });
}

char* ScanForDate(char* cursor, int& month, int& day, int& year)
{
    if (atEnd(cursor))
        return cursor;
    // Only a two-digit month starting with 0 or 1 and followed by '/' is read, in month/day/year
    // order; fields sscanf cannot read keep their earlier values.
    if ((cursor[0] == '0' || cursor[0] == '1') && isDigit(cursor[1]) && cursor[2] == '/')
        std::sscanf(cursor, "%2d/%2d/%4d", &month, &day, &year);
    return nextField(cursor);
}

char* ScanForTime(char* cursor, int& hour, int& minute, int& second)
{
    if (atEnd(cursor))
        return cursor;
    // Only "hh:" with a first digit of 0 to 2 is read; parts that are missing keep their earlier
    // values.
    if (cursor[0] >= '0' && cursor[0] <= '2' && isDigit(cursor[1]) && cursor[2] == ':')
        std::sscanf(cursor, "%2d:%2d:%2d", &hour, &minute, &second);
    return nextField(cursor);
}

char* ScanForTime(char* cursor, int& hour, int& minute, int& second, int& hundredths)
{
    if (atEnd(cursor))
        return cursor;
    if (cursor[0] >= '0' && cursor[0] <= '2' && isDigit(cursor[1]) && cursor[2] == ':')
        std::sscanf(cursor, "%2d:%2d:%2d.%2d", &hour, &minute, &second, &hundredths);
    return nextField(cursor);
}

char* ScanForBool(char* cursor, bool& value)
{
    if (atEnd(cursor))
        return cursor;
    // Only a field starting with 0 or 1 is read, and only the number 1 sets true: "10" gives
    // false.
    if (cursor[0] == '0' || cursor[0] == '1')
        value = leadingNumber(cursor) == 1;
    return nextField(cursor);
}

char* ScanForChar(char* cursor, char& value)
{
    if (atEnd(cursor))
        return cursor;
    value = *cursor;
    return nextField(cursor);
}
