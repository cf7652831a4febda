// Fuzzes the comma-separated field scanners, the tenths reader, the range-list reader and the position
// reader: each walks a writable copy of the input as one line, stays inside it, leaves the line as it
// was, and never writes past a bounded output.
#include "util/NumberTexts.h"
#include "util/Positions.h"
#include "util/TextUtil.h"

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

    int tenths = 0;
    ReadTenths(line.data(), tenths);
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
    return 0;
}
