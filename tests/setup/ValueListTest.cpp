// The reader of comma-separated number lists in the settings file: formatted-input rules, range-safe.
#include "setup/ValueList.h"

#include <climits>
#include <gtest/gtest.h>

// Fields are filled in order until the text stops matching, and the count filled is returned;
// unfilled fields keep their value (Kept marks them), extra numbers beyond the fields are ignored,
// and a value out of range is held at INT32_MAX or INT32_MIN.
TEST(ScanValueList, ReadsLikeFormattedInputAndStopsAtTheFirstMismatch)
{
    constexpr int32_t Kept = 77;
    struct Case {
        const char* text;
        int read;
        int32_t first, second;
    } cases[] = {
        { "1,2", 2, 1, 2 },
        { "1, 2", 2, 1, 2 }, // white space before a number is skipped
        { "1 ,2", 1, 1, Kept }, // but a comma must follow the number at once
        { "\t -7,+8", 2, -7, 8 },
        { "abc", 0, Kept, Kept },
        { "12x,3", 1, 12, Kept },
        { "1,,2", 1, 1, Kept },
        { "-,2", 0, Kept, Kept },
        { "", 0, Kept, Kept },
        { "5,6,7", 2, 5, 6 },
        { "99999999999,-99999999999", 2, INT32_MAX, INT32_MIN },
        { "2147483648,-2147483648", 2, INT32_MAX, INT32_MIN },
        { "000000000000000000000042,1", 2, 42, 1 },
    };
    for (const Case& c : cases) {
        int32_t first = Kept, second = Kept;
        EXPECT_EQ(ScanValueList(QString::fromLatin1(c.text), { &first, &second }), c.read)
            << "\"" << c.text << "\"";
        EXPECT_EQ(first, c.first) << "first field of \"" << c.text << "\"";
        EXPECT_EQ(second, c.second) << "second field of \"" << c.text << "\"";
    }
}

// As with strtoul, "-1" wraps to 4294967295, and any value above that is held there.
TEST(ScanValueList, UnsignedFieldsTakeASignAsTheCLibraryDoes)
{
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        { "9600", 9600 },
        { "-1", 4294967295u },
        { "4294967295", 4294967295u },
        { "4294967296", 4294967295u },
        { "99999999999999999999999", 4294967295u },
    };
    for (const Case& c : cases) {
        int32_t port = 0;
        uint32_t baud = 1;
        // The leading "3," fills the signed field, so the text under test lands in the unsigned
        // second field.
        EXPECT_EQ(ScanValueList(QString("3,") + c.text, { &port, &baud }), 2) << c.text;
        EXPECT_EQ(baud, c.value) << c.text;
    }
}
