/*
 * Turns counts and numbers into short texts (percentages, agreement ratios, comma-grouped
 * integers, trimmed decimals, scaled exponents, spreadsheet column letters, number-range lists)
 * and parses range lists back into flags. Most functions write into a file-level static buffer and
 * return it, so a result lasts only until the next call that uses the same buffer. All formatting
 * goes through put, which cuts to the buffer's size.
 */
#include "NumberTexts.h"

#include "util/TextUtil.h"
#include "util/Util.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Shared by every percentage function except PercentOf2B and ShortPercentOf, so keeping one result
// while calling another needs a copy.
char g_percent[32]; // P1
char g_percent2B[32]; // P2
char g_shortPercent[32]; // P3
char g_strip[32];
char g_stripF[30];
char g_unum[64];
// Twenty column-letter buffers used in turn via g_nextColumn, so up to twenty LetterForColNum
// results stay valid at once.
char g_columns[20][20];
int g_nextColumn = 0;

double ratio(long part, long whole)
{
    return double(part) / double(whole);
}

// A printf-style function rather than a template, so the compiler checks every format against its values.
[[gnu::format(printf, 3, 4)]] char* put(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most size bytes including the terminator, so a longer text is cut.
    std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return buffer;
}

char* tenthsText(
    char* buffer, size_t size, long part, long whole, const char* format, const char* full, const char* zero)
{
    if (whole == 0)
        return put(buffer, size, "%s", zero);
    // tenths is the ratio in tenths of a percent; 1000 or more, a part at least the whole, prints
    // `full` instead of a four-digit value.
    const int tenths = SaturatedInt(ratio(part, whole) * 1000 + 0.5);
    if (tenths >= 1000)
        return put(buffer, size, "%s", full);
    return put(buffer, size, format, tenths / 10, tenths % 10);
}

// The smaller of two counts over the larger; false when they give no ratio.
bool agreement(long a, long b, double& r)
{
    // Negative counts or a zero b give no ratio; r never exceeds 1 because the smaller count is
    // the numerator.
    if (b == 0 || a < 0 || b < 0)
        return false;
    r = a < b ? double(a) / double(b) : double(b) / double(a);
    return true;
}

} // namespace

char* PercentOf(long part, long whole)
{
    if (whole == 0)
        return put(g_percent, sizeof g_percent, "  0.0%%");
    return put(g_percent, sizeof g_percent, "%5.1lf%%", ratio(part, whole) * 100);
}

char* FlatPercentOf(long part, long whole)
{
    if (whole == 0)
        return put(g_percent, sizeof g_percent, "0.0%%");
    return put(g_percent, sizeof g_percent, "%.1lf%%", ratio(part, whole) * 100);
}

char* HighPercentOf(long part, long whole)
{
    if (whole == 0 || part == 0)
        return put(g_percent, sizeof g_percent, " 0.00 ");
    const double r = ratio(part, whole);
    const long whole100 = long(SaturatedInt(r * 100));
    const long hundredths = long(SaturatedInt(r * 10000)) % 100;
    return put(g_percent, sizeof g_percent, "%2li.%02li ", whole100, hundredths);
}

char* PercentOf2(long part, long whole)
{
    return tenthsText(g_percent, sizeof g_percent, part, whole, "%2i.%i%%", " 100%", " 0.0%");
}

char* PercentOf2B(long part, long whole)
{
    return tenthsText(g_percent2B, sizeof g_percent2B, part, whole, "%2i.%i%%", " 100%", " 0.0%");
}

char* PercentOf2P(long part, long whole)
{
    return tenthsText(g_percent, sizeof g_percent, part, whole, "(%2i.%i%%)", "( 100%)", "( 0.0%)");
}

char* ShortPercentOf(long part, long whole)
{
    if (whole == 0)
        return put(g_shortPercent, sizeof g_shortPercent, "   0%% ");
    // Whole numbers throughout, in 64 bits so no scaling is needed to keep the product in range.
    const long long permille = (long long)(part)*1000 / whole;
    // (permille + 5) / 10 rounds half up for non-negative values: 1 of 3 is 333 permille, printed
    // "  33% "; 2 of 3 is 666, printed "  67% ".
    return put(g_shortPercent, sizeof g_shortPercent, " %3lli%% ", (permille + 5) / 10);
}

char* ErrorPercentOf(long a, long b)
{
    double r = 0;
    if (!agreement(a, b, r))
        return put(g_percent, sizeof g_percent, "  0.0%%");
    // 100 minus the agreement: counts 90 and 100 give r 0.9 and " 10.0%", while ErrorPercentOf1
    // prints the agreement itself, " 90.0%".
    return put(g_percent, sizeof g_percent, "%5.1lf%%", 100 - r * 100);
}

char* ErrorPercentOf1(long a, long b)
{
    double r = 0;
    if (!agreement(a, b, r))
        return put(g_percent, sizeof g_percent, "  0.0%%");
    return put(g_percent, sizeof g_percent, "%5.1lf%%", r * 100);
}

char* ErrorPercentOf2(long a, long b)
{
    double r = 0;
    if (!agreement(a, b, r))
        return put(g_percent, sizeof g_percent, "    0%%");
    return put(g_percent, sizeof g_percent, "  %3i%%", SaturatedInt(r * 100 + 0.5));
}

char* ErrorPercentOf3(long a, long b)
{
    double r = 0;
    if (!agreement(a, b, r))
        return put(g_percent, sizeof g_percent, "0%%");
    return put(g_percent, sizeof g_percent, "%i%%", SaturatedInt(r * 100 + 0.5));
}

char* ErrorPercentOf4(long a, long b)
{
    double r = 0;
    if (!agreement(a, b, r))
        return put(g_percent, sizeof g_percent, "(0.0%%)");
    return put(g_percent, sizeof g_percent, "(%.1lf%%)", r * 100);
}

char* ErrorPercentOf5(long a, long b)
{
    double r = 0;
    if (!agreement(a, b, r))
        return put(g_percent, sizeof g_percent, "  0.0%%");
    const int tenths = SaturatedInt(r * 1000 + 0.5);
    if (tenths >= 1000)
        return put(g_percent, sizeof g_percent, "  100%%");
    return put(g_percent, sizeof g_percent, " %2i.%i%%", tenths / 10, tenths % 10);
}

char* Strip(int value)
{
    return put(g_strip, sizeof g_strip, "%i", value);
}

char* Strip(long value)
{
    return put(g_strip, sizeof g_strip, "%li", value);
}

char* AddCommas(long value, int width)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%li", value);
    std::string text(digits);
    int run = 0;
    // Walks back over the trailing digits, inserting a comma after every third when another digit
    // precedes it; the next index examined skips the new comma, and the sign ends the walk, so
    // -1234567 becomes "-1,234,567".
    for (size_t i = text.size(); i > 0; --i) {
        const bool digit = text[i - 1] >= '0' && text[i - 1] <= '9';
        if (!digit)
            break;
        if (++run == 3 && i >= 2 && text[i - 2] >= '0' && text[i - 2] <= '9') {
            text.insert(i - 1, 1, ',');
            run = 0;
        }
    }
    put(g_strip, sizeof g_strip, "%s", text.c_str());
    if (width > 0)
        ForceWidth(g_strip, width > 31 ? 31 : width);
    return g_strip;
}

char* StripF(double value, int decimals)
{
    // Wide enough for any double with nine decimals; the result is then cut to its buffer.
    char wide[400];
    std::snprintf(wide, sizeof wide, "%1.9lf", value);
    std::string text(wide);
    // Zeros are trimmed only after a point, then the point itself; decimals only pads, never
    // removes digits: 2.5 with 3 gives "2.500", 1.23456 with 2 stays "1.23456".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    if (decimals > 0) {
        size_t point = text.find('.');
        if (point == std::string::npos) {
            text += '.';
            point = text.size() - 1;
        }
        const int have = int(text.size() - point - 1);
        if (have < decimals)
            text.append(size_t(decimals - have), '0');
    }
    return put(g_stripF, sizeof g_stripF, "%s", text.c_str());
}

char* Unum3String(int milliseconds)
{
    return put(g_unum, sizeof g_unum, "%i.%03i", milliseconds / 1000, milliseconds % 1000);
}

// dest must hold at least 16 bytes; the result is snprintf's character count, and n is clamped to
// 9 so 10^n fits an int.
int ConvertToEnum(char* dest, int value, int n)
{
    // Only a value at or above 10^n is shortened, so a negative one is written whole, sign and all.
    if (n < 3 || value < 0)
        return std::snprintf(dest, 16, "%i", value);
    if (n > 9)
        n = 9;
    int limit = 1;
    for (int i = 0; i < n; ++i)
        limit *= 10;
    if (value < limit)
        return std::snprintf(dest, 16, "%i", value);
    int exponent = 0;
    // Divides until the value is below 10^(n-2): n 4 and 123456 give 12 with exponent 4, written
    // "12e4", four characters.
    while (value >= limit / 100) {
        value /= 10;
        ++exponent;
    }
    return std::snprintf(dest, 16, "%ie%i", value, exponent);
}

char* LetterForColNum(int column)
{
    char* out = g_columns[g_nextColumn];
    g_nextColumn = (g_nextColumn + 1) % 20;
    // 1 to 26 give one letter, 27 to 702 two (28 gives "AB", 702 "ZZ"); anything else gives an
    // empty text yet still uses up a buffer.
    if (column <= 0 || column > 702)
        out[0] = 0;
    else if (column <= 26)
        put(out, 20, "%c", 'A' + column - 1);
    else
        put(out, 20, "%c%c", 'A' + (column - 1) / 26 - 1, 'A' + (column - 1) % 26);
    return out;
}

// flags must be readable from first to last. Runs become "a-b" and lone flags a number, so 3, 4, 5
// and 8 give "3-5,8"; a positive width pads with blanks or cuts to exactly that length.
char* FormRangeString(int* flags, int width, int first, int last)
{
    // Grows as the list needs, so no list is ever cut.
    static std::string text;
    text.clear();
    for (int n = first; n <= last; ++n) {
        if (!flags[n])
            continue;
        int end = n;
        while (end < last && flags[end + 1])
            ++end;
        text += (text.empty() ? "" : ",") + std::to_string(n);
        if (end > n)
            text += "-" + std::to_string(end);
        n = end;
    }
    if (width > 0)
        text.resize(size_t(width), ' ');
    return text.data();
}

namespace {

long long readNumber(const char* text)
{
    return SaturatedInt(std::strtoll(text, nullptr, 10));
}

} // namespace

bool UndoRangeString(const char* text, int* flags, int first, int last)
{
    // Cleared first, so the flags end up as exactly what the text names.
    for (int n = first; n <= last; ++n)
        flags[n] = 0;
    bool inside = true;
    const char* p = text;
    while (p) {
        const char* comma = std::strchr(p, ',');
        std::string item;
        // Only digits and '-' are kept from each comma-separated item, so blanks and other
        // characters are ignored.
        for (const char* c = p; c != (comma ? comma : p + std::strlen(p)); ++c) {
            if ((*c >= '0' && *c <= '9') || *c == '-')
                item += *c;
        }
        p = comma ? comma + 1 : nullptr;
        if (item.empty() || item == "-")
            continue;
        long long low = 0;
        long long high = 0;
        const size_t dash = item.find('-');
        // A leading '-' means from first, so no number is read as negative: "-5" marks first to 5.
        if (dash == std::string::npos) {
            low = high = readNumber(item.c_str());
        } else if (dash == 0) {
            low = first;
            high = readNumber(item.c_str() + 1);
        } else if (item.back() == '-') {
            // However many minus signs end it: "7--" still runs from 7 to the last.
            low = readNumber(item.c_str());
            high = last;
        } else {
            low = readNumber(item.c_str());
            high = readNumber(item.c_str() + dash + 1);
        }
        // Out-of-range ends clear inside but are clamped and still marked, and reversed ends are
        // swapped: with 1 to 10, "3-5,8,12" sets 3, 4, 5, 8 and 10 and returns false.
        if (low < first || low > last || high < first || high > last)
            inside = false;
        low = low < first ? first : low > last ? last : low;
        high = high < first ? first : high > last ? last : high;
        if (high < low)
            std::swap(low, high);
        for (long long n = low; n <= high; ++n)
            flags[n] = 1;
    }
    return inside;
}

bool UndoRangeString(const char16_t* text, int* flags, int first, int last)
{
    // A failed conversion returns false with the flags untouched; otherwise the narrowed copy is
    // released with std::free on return.
    std::unique_ptr<char, decltype(&std::free)> narrow(makechar(text), &std::free);
    if (!narrow)
        return false;
    return UndoRangeString(narrow.get(), flags, first, last);
}
