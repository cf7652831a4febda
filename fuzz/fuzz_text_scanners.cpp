// Fuzzes the comma-separated field scanners, the tenths reader and the typed lengths and speeds built on
// it, the range-list reader, the short number form, and the position reader and export: each walks a
// writable copy of the input as one line, stays inside it, leaves the line as it was, and never writes
// past a bounded output; the number texts keep the sign and leading digits of their value.
#include "util/Formats.h"
#include "util/NumberTexts.h"
#include "util/Positions.h"
#include "util/TextUtil.h"
#include "util/Units.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

int g_latLonFormat = 5;
FormatSelectors fuzzedSelectors()
{
    FormatSelectors s;
    s.LatLonFormat = g_latLonFormat;
    return s;
}

// The short form "me" stands for m * 10^e: a value of 10^n or more lies from there up to the next
// mantissa; anything else must be written whole.
void checkEnum(int value, int n)
{
    char text[16];
    const int written = ConvertToEnum(text, value, n);
    if (written != int(std::strlen(text)))
        Fail("ConvertToEnum counted other characters than it wrote");
    const char* e = std::strchr(text, 'e');
    if (!e) {
        if (std::strtoll(text, nullptr, 10) != value)
            Fail("ConvertToEnum's plain digits are not the value");
        return;
    }
    long long mantissa = std::strtoll(text, nullptr, 10);
    const int exponent = std::atoi(e + 1);
    if (value < 0 || mantissa < 0 || exponent < 0 || exponent > 9)
        Fail("ConvertToEnum shortened a negative value or wrote a bad exponent");
    long long scale = 1;
    for (int i = 0; i < exponent; ++i)
        scale *= 10;
    if (mantissa * scale > value || (mantissa + 1) * scale <= value)
        Fail("ConvertToEnum's short form is not the value");
}

// A sign must be followed at once by the number, or the text is no number of tenths.
void checkTenths(const char* text)
{
    int tenths = 0;
    const bool read = ReadTenths(text, tenths);
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool sign = *p == '-' || *p == '+';
    if (read && sign && (p[1] == '-' || p[1] == '+'))
        Fail("a second sign was read as a number");
    if (read && ((*p == '-' && tenths > 0) || (*p != '-' && tenths < 0)))
        Fail("tenths lost or gained a sign");
    if (!read && LengthFromText(1, QString::fromLatin1(text)) != 0)
        Fail("an unreadable length is not 0");
    if (!read && SpeedFromText(1, QString::fromLatin1(text)) != 0)
        Fail("an unreadable speed is not 0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // Exactly the line and its terminator on the heap, so that a read past the end is caught.
    std::vector<char> line(data, data + size);
    line.push_back(0);
    const std::vector<char> original = line;
    const size_t length = std::strlen(line.data());

    char* cursor = line.data();
    for (int field = 0; cursor && *cursor && field < 10000; ++field) {
        char* const at = cursor;
        int number = 0, m = 0, d = 0, y = 0, h = 0, mi = 0, s = 0, hu = 0;
        unsigned int u = 0;
        double real = 0;
        bool flag = false;
        char c = 0;
        char small[8];
        char* next = nullptr;
        switch (field % 9) {
        case 0:
            next = ScanForNumber(at, number);
            break;
        case 1:
            next = ScanForNumber(at, real);
            break;
        case 2:
            next = ScanForTenthNumber(at, u);
            break;
        case 3:
            next = ScanForString(at, small, int(sizeof small));
            break;
        case 4:
            next = ScanForDate(at, m, d, y);
            break;
        case 5:
            next = ScanForTime(at, h, mi, s, hu);
            break;
        case 6:
            next = ScanForBool(at, flag);
            break;
        case 7:
            next = ScanForChar(at, c);
            break;
        default: {
            QString text;
            next = ScanForString(at, text);
            if (text.size() > qsizetype(length))
                Fail("string field longer than the line");
        }
        }
        if (next && (next <= at || next > line.data() + length))
            Fail("cursor left the line or stood still");
        cursor = next;
    }
    if (line != original)
        Fail("a scanner changed the line");

    checkTenths(line.data());
    int first = 0;
    ScanForNumber(line.data(), first);
    int raw = 0;
    std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    const int n = size > 0 ? data[size - 1] % 12 : 3;
    checkEnum(first, n);
    checkEnum(raw, n);
    int flags[42] = {};
    UndoRangeString(line.data(), flags + 1, 0, 39);
    if (flags[0] != 0 || flags[41] != 0)
        Fail("range list set a flag outside first..last");
    std::vector<char> position(line.begin(), line.end());
    if (position.size() > 100) {
        position.resize(100);
        position.back() = 0;
    }
    GetLatLonFromString(position.data());
    SetFormatSelectorsHook(&fuzzedSelectors);
    g_latLonFormat = size > 1 ? data[1] % 7 : 1;
    for (const char* exported :
        { ConvertLatToExportString(position.data()), ConvertLonToExportString(position.data()) }) {
        if (std::strlen(exported) > 100)
            Fail("an export text ran past its buffer");
        if (g_latLonFormat != 0 && (std::strpbrk(exported, "ai") || std::strstr(exported, "-2147483648")))
            Fail("an export text converted no finite number of degrees");
    }
    SetFormatSelectorsHook(nullptr);
    return 0;
}
