// The one check that decides whether a file fetched from the logger is whole, for the engine's and the
// polled receiver's batches alike: what the session asked for and what the receiver took, and the
// reason a fetch that is not whole gives the user.
#include "device/FetchCheck.h"

#include <gtest/gtest.h>

namespace {

// The one size every default case agrees on: the listing, the ready line and the header all give
// 2831, so each failure text below quotes "2831 bytes" or "2831" wherever a side kept its default.
constexpr uint64_t Size = 2831;

// One row of the table: a label printed when the row fails, what the session asked for, what the
// receiver took, and the exact reason the user would read.
struct CheckCase {
    const char* what;
    FetchExpected expected;
    FetchedFile fetched;
    const char* why; // the reason, or "" for a whole file
};

// Both sizes default to Size; pass {} for a listing or ready line that gave no size. The path is
// always "/logs/DATA01.TXT", and the rows show that "DATA01.TXT", "data01.txt" and the full path
// all count as that file, while "XDATA01.TXT" does not.
FetchExpected asked(std::optional<uint64_t> listed = Size, std::optional<uint64_t> ready = Size)
{
    return { "/logs/DATA01.TXT", listed, ready };
}

// Builds the receiver's result with one file that finished. `files` 2 or 0 gives a batch of the
// wrong size, `completed` false a receiver that failed, and `sent` the raw size text a header
// carried when `announced` is empty.
FetchedFile took(QByteArray name, std::optional<int64_t> announced, int64_t stored, int files = 1,
    bool completed = true, QByteArray sent = {})
{
    // The fields are filled in declaration order; the sixth is held at -1 in every row.
    return { completed, files, name, announced, stored, -1, sent };
}

class FetchCheckTest : public ::testing::TestWithParam<CheckCase> { };

TEST_P(FetchCheckTest, OnlyTheWholeFileAskedForPasses)
{
    const CheckCase& c = GetParam();
    // Compared as std::string so a failing row prints both reasons in full; an empty reason means
    // the fetch counts as whole.
    EXPECT_EQ(FetchShortfall(c.expected, c.fetched).toStdString(), std::string(c.why)) << c.what;
}

// Read together, the rows give the order of checks: a failed receiver, then the number of files,
// then the name, then the header's size. A header shorter than the listing fails only when the
// ready line gave no size, so asked(Size, {}) with a 10-byte header names the listing. A ready
// line that gave a size is held to exactly: a header of 2900 against a ready line of 2848 fails,
// while 2848 against 2848 passes even though the listing showed 2831.
INSTANTIATE_TEST_SUITE_P(Fetches, FetchCheckTest,
    ::testing::Values(CheckCase { "the file asked for, whole", asked(), took("DATA01.TXT", Size, Size), "" },
        CheckCase { "the name in another case, as the logger matches names", asked(),
            took("data01.txt", Size, Size), "" },
        CheckCase { "the header names the path", asked(), took("/logs/DATA01.TXT", Size, Size), "" },
        CheckCase { "a listing that showed no size and a ready line without one", asked({}, {}),
            took("DATA01.TXT", Size, Size), "" },
        CheckCase { "an empty file", asked(0, 0), took("DATA01.TXT", 0, 0), "" },
        CheckCase { "another file", asked(), took("OTHER.TXT", Size, Size),
            "The Ferrox sent \"OTHER.TXT\" instead (2831 bytes)." },
        CheckCase { "a name that only ends like it", asked(), took("XDATA01.TXT", Size, Size),
            "The Ferrox sent \"XDATA01.TXT\" instead (2831 bytes)." },
        CheckCase { "one block of a longer file", asked(), took("DATA01.TXT", Size, 1024),
            "Only 1024 of the 2831 bytes the Ferrox announced arrived." },
        CheckCase { "a header announcing more than the data", asked(), took("DATA01.TXT", 5000, 3072),
            "Only 3072 of the 5000 bytes the Ferrox announced arrived." },
        CheckCase { "a header without a size", asked(), took("DATA01.TXT", {}, 3072),
            "The Ferrox announced no valid size for it; 3072 bytes arrived." },
        CheckCase { "a header without a valid size (-5)", asked(),
            took("DATA01.TXT", {}, 3072, 1, true, "-5"),
            "The Ferrox announced \"-5\", no valid size for it; 3072 bytes arrived." },
        CheckCase { "a header announcing 10 bytes of a 2831-byte file", asked(), took("DATA01.TXT", 10, 10),
            "The Ferrox announced 10 bytes; its ready line gave 2831 bytes." },
        CheckCase { "padding stored as data: the ready line knows better", asked(),
            took("DATA01.TXT", 3072, 3072),
            "The Ferrox announced 3072 bytes; its ready line gave 2831 bytes." },
        CheckCase { "the file grew since the listing, as the ready line says", asked(Size, 2848),
            took("DATA01.TXT", 2848, 2848), "" },
        CheckCase { "the file grew since the listing; the ready line gives no size", asked(Size, {}),
            took("DATA01.TXT", 2848, 2848), "" },
        CheckCase { "less than the listing showed, and no size in the ready line", asked(Size, {}),
            took("DATA01.TXT", 10, 10), "The Ferrox announced 10 bytes; the listing showed 2831 bytes." },
        CheckCase { "grown beyond what the ready line gave", asked(Size, 2848),
            took("DATA01.TXT", 2900, 2900),
            "The Ferrox announced 2900 bytes; its ready line gave 2848 bytes." },
        CheckCase { "a 20-digit size, quoted as sent", asked(),
            took("DATA01.TXT", {}, 3072, 1, true, "99999999999999999999"),
            "The Ferrox announced \"99999999999999999999\", no valid size for it; 3072 bytes arrived." },
        CheckCase { "the ready line gives another size", asked({}, 2000), took("DATA01.TXT", Size, Size),
            "The Ferrox announced 2831 bytes; its ready line gave 2000 bytes." },
        CheckCase { "more stored than announced", asked(), took("DATA01.TXT", Size, 3072),
            "3072 bytes arrived where the Ferrox announced 2831." },
        CheckCase { "two files in the batch", asked(), took("DATA01.TXT", Size, -1, 2),
            "The Ferrox sent 2 files instead of one." },
        CheckCase { "an empty batch", asked(), took({}, {}, -1, 0), "No file arrived." },
        CheckCase { "a receiver that failed", asked(), took("DATA01.TXT", Size, Size, 1, false),
            "The transfer broke off." }));

// One ready line and the size ReadyLineSize should take from it, or none.
struct ReadyCase {
    QByteArray line;
    std::optional<uint64_t> size;
};

class ReadyLineTest : public ::testing::TestWithParam<ReadyCase> { };

TEST_P(ReadyLineTest, GivesTheSizeOnlyWhenTheLineEndsWithOne)
{
    const ReadyCase& c = GetParam();
    // The line is printed on failure so the row that broke can be seen.
    EXPECT_EQ(ReadyLineSize(c.line), c.size) << c.line.toStdString();
}

// A size comes only from the number just before a final " bytes". The "5" inside the quoted path
// is ignored, and 0 is a valid size. A minus sign, a letter among the digits, the 19-digit number
// and any text after "bytes" all give no size.
INSTANTIATE_TEST_SUITE_P(Lines, ReadyLineTest,
    ::testing::Values(ReadyCase { "Uploading \"/logs/DATA01.TXT\" 2831 bytes", 2831 },
        ReadyCase { "Uploading \"/a 5 bytes\" 0 bytes", 0 }, ReadyCase { "Uploading", {} },
        ReadyCase { "Uploading \"/x\" -5 bytes", {} }, ReadyCase { "Uploading \"/x\" 12a34 bytes", {} },
        ReadyCase { "Uploading \"/x\" 1234567890123456789 bytes", {} },
        ReadyCase { "Uploading \"/x\" 2831 bytes free", {} }));

} // namespace
