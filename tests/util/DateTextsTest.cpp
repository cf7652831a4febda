// Date and time texts: the rings and shared buffers, the three date orders, the 12-hour clock,
// durations and ordinal days; written-out dates against Python's C-locale names.
#include "util/DateTexts.h"
#include "../support/TestSupport.h"
#include "util/Formats.h"
#include "util/Util.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

QDateTime g_now;
// Clock hook that always answers with the time set in SetUp.
QDateTime pinnedNow()
{
    return g_now;
}
int g_dateFormat = 1;
// Only DateFormat is set, taken from the global that tests change to switch the date order.
FormatSelectors pinnedSelectors()
{
    FormatSelectors s;
    s.DateFormat = g_dateFormat;
    return s;
}

// Pins the clock and the date order for one test.
class PinnedClockAndOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With 256 ms the expected texts show .250, so only the hundredths of the milliseconds
        // reach the text.
        g_now = QDateTime(QDate(2031, 3, 5), QTime(7, 4, 9, 256));
        SetClockHook(&pinnedNow);
        SetFormatSelectorsHook(&pinnedSelectors);
    }
    void TearDown() override
    {
        // Both hooks get nullptr after each test, undoing SetUp.
        SetClockHook(nullptr);
        SetFormatSelectorsHook(nullptr);
    }
};

} // namespace

TEST_F(PinnedClockAndOrder, CurrentTextsShareTheClockBuffers)
{
    // The pointer is kept from before FGetTime2 runs, so the later check proves that both calls
    // return the same buffer.
    char* time = FGetTime();
    EXPECT_STREQ(FGetTime2(), "07:04:09.250");
    EXPECT_STREQ(time, "07:04:09.250") << "shares FGetTime's buffer";
    EXPECT_STREQ(FGetTime3(), "07:04");
    char colons[9];
    // The caller's 9-byte buffer gets the colon form, 8 characters plus the terminator, while the
    // return value is the compact form.
    EXPECT_STREQ(FGetTime4(colons), "070409");
    EXPECT_STREQ(colons, "07:04:09");
    char* date = FGetDate();
    EXPECT_STREQ(FGetTimeDate(), "2031-03-05 at 0704");
    EXPECT_STREQ(date, "2031-03-05 at 0704") << "shares FGetDate's buffer";
    EXPECT_STREQ(FGetDate2(), "03052031");
    EXPECT_STREQ(FGetDate3(), "2031/03/05");
    EXPECT_STREQ(FGetDate4(), "2031-03-05");
    EXPECT_STREQ(FGetDate5(), "03/05/2031");
    // Orders 0, 3 and 4 give year-month-day, order 1 gives month/day/year, and order 2 gives
    // day-month-year.
    const char* byOrder[] = { "2031-03-05", "03/05/2031", "05-03-2031", "2031-03-05", "2031-03-05" };
    for (int order = 0; order <= 4; ++order) {
        g_dateFormat = order;
        EXPECT_STREQ(FGetDateForm(), byOrder[order]) << "order " << order;
    }
    g_dateFormat = 2;
    EXPECT_STREQ(MakeDatePoint(TDateTime::encode(2031, 3, 5, 7, 4)), "05-03-2031 on 07:04");
    // g_dateFormat is global and read through the hook, so it is set back to 1, its starting
    // value.
    g_dateFormat = 1;
}

TEST(DateTexts, TheThreeOrdersAndTheRings)
{
    struct Case {
        int order;
        // Arguments run order, month, day, year; with month 3 and day 4, order 1 gives "03/04/31".
        // Order 0 is expected to give the same texts as order 3, and FormDate2 given year 31
        // prints 2031.
        const char *formDate, *formDate2, *formDate2A, *formDate3, *formDate4, *pattern;
    } cases[] = {
        { 1, "03/04/31", "03/04/2031", "3/4/2031", "030431", "03/04", "mm/dd/yy" },
        { 2, "04-03-31", "04-03-2031", "4-3-2031", "040331", "04-03", "dd-mm-yy" },
        { 3, "31-03-04", "2031-03-04", "2031-3-4", "310304", "03-04", "yy-mm-dd" },
        { 0, "31-03-04", "2031-03-04", "2031-3-4", "310304", "03-04", "yy-mm-dd" },
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FormDate(c.order, 3, 4, 2031), c.formDate) << c.order;
        EXPECT_STREQ(FormDate2(c.order, 3, 4, 31), c.formDate2) << c.order;
        EXPECT_STREQ(FormDate2A(c.order, 3, 4, 2031), c.formDate2A) << c.order;
        EXPECT_STREQ(FormDate3(c.order, 3, 4, 2031), c.formDate3) << c.order;
        EXPECT_STREQ(FormDate4(c.order, 3, 4), c.formDate4) << c.order;
        EXPECT_STREQ(FormSmallDate(c.order, 3, 4), c.formDate4) << c.order;
        EXPECT_STREQ(FormatOfDate(c.order), c.pattern) << c.order;
    }
    // Counting this call, FormDate runs ten times with January 1 to 10, which fills its ring of
    // buffers without overwriting the first one.
    char* first = FormDate(1, 1, 1, 2001);
    for (int i = 2; i <= 10; ++i) {
        FormDate(1, 1, i, 2001);
        FormDate2(1, 1, i, 2001); // ring B leaves ring A alone
    }
    EXPECT_STREQ(first, "01/01/01");
    FormDate(1, 1, 11, 2001);
    EXPECT_STREQ(first, "01/11/01") << "the eleventh call reuses the first buffer";
    // Out-of-range arguments are cut to the buffer, never written past it.
    EXPECT_LE(std::strlen(FormTime2(true, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN)), 63u);

    // FormDateFromJul takes a TDateTime; the 23 o'clock hour does not carry the date into the next
    // day. Day number 36526 is expected to print as 2000-01-01.
    EXPECT_STREQ(SQLDate(TDateTime::encode(1985, 7, 9)), "1985-07-09");
    EXPECT_STREQ(FormDateFromJul(2, TDateTime::encode(2022, 12, 31, 23)), "31-12-22");
    EXPECT_STREQ(FormDateJul(1, 36526), "01/01/00");
    EXPECT_STREQ(FormDateJul2(3, 36526), "2000-01-01");
    EXPECT_STREQ(FormDateJul2A(2, 36526), "1-1-2000");
}

TEST(DateTexts, TwelveAndTwentyFourHourTimes)
{
    struct Case {
        int hour;
        const char *twelve, *twentyFour;
    } cases[] = {
        { 0, "12:05:07 AM", "00:05:07" },
        { 11, "11:05:07 AM", "11:05:07" },
        { 12, "12:05:07 PM", "12:05:07" },
        { 13, "01:05:07 PM", "13:05:07" },
        { 23, "11:05:07 PM", "23:05:07" },
    };
    // Hour 0 prints as 12 AM and hour 12 as 12 PM, and FormTime is expected to match the 12-hour
    // form of FormTime2.
    for (const Case& c : cases) {
        EXPECT_STREQ(FormTime2(true, c.hour, 5, 7), c.twelve) << c.hour;
        EXPECT_STREQ(FormTime2(false, c.hour, 5, 7), c.twentyFour) << c.hour;
        EXPECT_STREQ(FormTime(c.hour, 5, 7), c.twelve) << c.hour;
    }
    EXPECT_STREQ(FormTime(13, 5), "01:05 PM");
    EXPECT_STREQ(FormTime2(true, 13, 5, 7, 45), "01:05:07.045 PM");
    EXPECT_STREQ(FormTime2(false, 13, 5), "13:05");
    EXPECT_STREQ(FormTime3(true, 13, 5, 7), "1:05:07 PM");
    EXPECT_STREQ(FormTime3(false, 9, 5), "9:05");
    // The 456 ms are dropped by FormTime2. The H forms print the hundredths passed to them, such
    // as 12 or 99, rather than the milliseconds of the value, and FormTime_ms prints the
    // milliseconds as four digits.
    const TDateTime value = TDateTime::encode(2022, 1, 1, 13, 7, 9, 456);
    EXPECT_STREQ(FormTime2(true, value), "01:07:09 PM");
    EXPECT_STREQ(FormTime2H(true, value, 12), "01:07:09.12 PM");
    EXPECT_STREQ(FormTimeH(value, 99), "13:07:09.99");
    EXPECT_STREQ(FormTime_ms(value), "13:07:09.0456");
}

TEST(DateTexts, DurationsAndOrdinalDays)
{
    struct Case {
        int minutes;
        const char* text;
    } cases[] = { { 0, "0 Mins" }, { 1, "1 Min" }, { 60, "60 Mins" }, { 61, "1.0 Hour" }, { 90, "1.5 Hours" },
        { 120, "2 Hours" }, { 125, "2.1 Hours" } };
    for (const Case& c : cases)
        EXPECT_STREQ(MinutesToString(c.minutes), c.text) << c.minutes;
    std::string endings;
    // The endings must follow 11th to 13th and 21st to 23rd; every day from 1 to 31 is joined with
    // a trailing space.
    for (int day = 1; day <= 31; ++day)
        endings += std::string(DayWithEnding(day)) + " ";
    EXPECT_EQ(endings,
        "1st 2nd 3rd 4th 5th 6th 7th 8th 9th 10th 11th 12th 13th 14th 15th 16th 17th 18th 19th 20th "
        "21st 22nd 23rd 24th 25th 26th 27th 28th 29th 30th 31st ");
}

TEST(DateTexts, WrittenOutDatesMatchPythonsNames)
{
    // Without python3 the test is skipped rather than failed.
    if (QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // Every 37th day from 1980 to 2079, as Python names month and weekday in the C locale.
    const char* script = "import datetime,locale\n"
                         "locale.setlocale(locale.LC_TIME,'C')\n"
                         "e=datetime.date(1899,12,30)\n"
                         "for n in range(29221,65745,37):\n"
                         " d=e+datetime.timedelta(days=n)\n"
                         " print(n,'|',f\"{d:%b} {d.day:2d}, {d.year} {d:%a}\",'|',f\"{d:%B} {d.day:2d}, "
                         "{d.year} {d:%a}\",'|',f\"{d:%b}, {d.year}\")\n";
    QByteArray out;
    // Any nonzero return from running the script stops the test here.
    ASSERT_EQ(testsupport::runCommand("python3", { "-c", script }, 60000, &out), 0);
    // The range steps 37 days over 36524 day numbers, so the script prints 988 lines; the check
    // below only needs more than 900 of them.
    int checked = 0;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> parts = line.split('|');
        // Lines without exactly four fields, such as the empty piece after the final newline, are
        // skipped.
        if (parts.size() != 4)
            continue;
        const long n = parts[0].trimmed().toLong();
        // The first field is cut from the line start and the two middle fields lie between
        // separators; mid drops the one space print puts on each side of a '|', keeping the space
        // that pads a one-digit day.
        ASSERT_EQ(QByteArray(MakeDate(n)), parts[1].mid(1, parts[1].size() - 2)) << n;
        ASSERT_EQ(QByteArray(MakeDateFull(n)), parts[2].mid(1, parts[2].size() - 2)) << n;
        ASSERT_EQ(QByteArray(MakeDateMonth(n)), parts[3].trimmed()) << n;
        ++checked;
    }
    EXPECT_GT(checked, 900);
    // MakeDateFull also takes a TDateTime; the day is padded to two places with a space.
    EXPECT_STREQ(MakeDateFull(TDateTime::encode(2031, 3, 5, 12)), "March  5, 2031 Wed");
    const int day = 47182; // 2029-03-05
    EXPECT_STREQ(MakeDateWithDOW(day, 1), "03/05/2029 - Mon");
    EXPECT_STREQ(MakeDateWithDOW3(day, 7, 4), "2029-03-05 @ 07:04 (Mon)");
    // When both ends fall on the same day, only the end time is added and the weekday stays.
    EXPECT_STREQ(MakeDateWithDOW2(day, 7, 4, day, 9, 30), "2029-03-05 @ 07:04 to 09:30 (Mon)");
    // When the end falls on a later day, its month and day are printed and the weekday is left
    // out.
    EXPECT_STREQ(MakeDateWithDOW2(day, 7, 4, day + 1, 9, 30), "2029-03-05 @ 07:04 to 03-06 @ 09:30");
}
