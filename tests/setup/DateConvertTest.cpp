// The settings unit's date and time conversions: the twins and their buffers, the user's date order,
// the 12-hour texts and their reader, the builders' range rules, and day numbers against Python.
#include "setup/DateConvert.h"
#include "../support/TestSupport.h"
#include "setup/Setup.h"
#include "util/Formats.h"

#include <QStandardPaths>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

// Each byte becomes one UTF-16 unit as an unsigned char, which is Latin-1 decoding. That is enough
// for the ASCII texts the A functions return.
std::u16string wide(const char* text)
{
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out += char16_t(static_cast<unsigned char>(*p));
    return out;
}

// decode fills all seven parts. In the fixed-width text, mid(11) is the time and left(10) the
// date, which is how the tests below slice it.
QString decoded(TDateTime value)
{
    int y, mo, d, h, mi, s, ms;
    value.decode(y, mo, d, h, mi, s, ms);
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
}

// Sets the user's date order for one test and puts the old one back.
class DateOrder : public ::testing::Test {
protected:
    // DateFormat is global, so it is saved and restored to keep one test's date order out of the
    // next test's texts.
    void SetUp() override { m_saved = ::Setup.DateFormat; }
    void TearDown() override { ::Setup.DateFormat = m_saved; }
    int m_saved = 0;
};

} // namespace

TEST_F(DateOrder, DateTextsFollowTheSettingAndTheLibrarySeesIt)
{
    const TDateTime newYearsEve = TDateTime::encode(2021, 12, 31, 18);
    const TDateTime march = TDateTime::encode(2022, 3, 5);
    struct Case {
        int order;
        const char *plain, *padded, *plainMarch;
    } cases[] = {
        { 1, "12/31/2021", "03/05/2022", "3/5/2022" }, { 2, "31-12-2021", "05-03-2022", "5-3-2022" },
        { 3, "2021-12-31", "2022-03-05", "2022-3-5" },
        { 7, "2021-12-31", "2022-03-05", "2022-3-5" }, // any other value: year first, never a stale text
    };
    // Order 1 is month first with slashes, 2 is day first with dashes, and 3 or any other value is
    // year first. The plain texts drop leading zeros, while the Str2 texts pad to two digits. The
    // Format1 text is month/day/year under every setting.
    for (const Case& c : cases) {
        ::Setup.DateFormat = c.order;
        EXPECT_EQ(CurrentFormatSelectors().DateFormat, c.order) << "the library reads the settings record";
        EXPECT_STREQ(ConvertTDateToStrA(newYearsEve), c.plain) << c.order;
        EXPECT_STREQ(ConvertTDateToStr2A(march), c.padded) << c.order;
        EXPECT_STREQ(ConvertTDateToStrA(march), c.plainMarch) << c.order;
        // Going through the day number must give the same texts as the TDateTime itself, under
        // each order.
        const int day = ConvertTDateToJDay(march);
        EXPECT_STREQ(ConvertJDayToStrA(day), c.plainMarch) << c.order;
        EXPECT_STREQ(ConvertJDayToStr2A(day), c.padded) << c.order;
        EXPECT_STREQ(ConvertTDateToStrFormat1A(march), "3/5/2022");
    }
}

TEST(DateConvert, WideTwinsEqualTheNarrowTextAndShareItsBuffer)
{
    const TDateTime t = TDateTime::encode(2022, 3, 5, 13, 7, 9, 456);
    // Captureless lambdas convert to plain function pointers. That is why the sample time is held
    // in the static s_t rather than captured.
    struct Twin {
        const char* (*a)();
        const char16_t* (*u)();
    };
    // Each twin pair, bound to sample arguments.
    static TDateTime s_t;
    s_t = t;
    const Twin twins[] = {
        { [] { return ConvertJMinuteToStrA(754); }, [] { return ConvertJMinuteToStrU(754); } },
        { [] { return ConvertJMinuteToMinuteStrA(754); }, [] { return ConvertJMinuteToMinuteStrU(754); } },
        { [] { return ConvertJMinuteTo24ClockStrA(754); }, [] { return ConvertJMinuteTo24ClockStrU(754); } },
        { [] { return ConvertTimesToStrA(13, 4, 5); }, [] { return ConvertTimesToStrU(13, 4, 5); } },
        { [] { return ConvertTTimeToHHMMStrA(s_t); }, [] { return ConvertTTimeToHHMMStrU(s_t); } },
        { [] { return ConvertTTimeToHHMMSSStrA(s_t); }, [] { return ConvertTTimeToHHMMSSStrU(s_t); } },
        { [] { return ConvertTTimeToHHMMSSMSStrA(s_t); }, [] { return ConvertTTimeToHHMMSSMSStrU(s_t); } },
        { [] { return ConvertJDayToStrA(44625); }, [] { return ConvertJDayToStrU(44625); } },
        { [] { return ConvertJDayToStr2A(44625); }, [] { return ConvertJDayToStr2U(44625); } },
        { [] { return ConvertTDateToStrA(s_t); }, [] { return ConvertTDateToStrU(s_t); } },
        { [] { return ConvertTDateToStr2A(s_t); }, [] { return ConvertTDateToStr2U(s_t); } },
        { [] { return ConvertTDateToStrFormat1A(s_t); }, [] { return ConvertTDateToStrFormat1U(s_t); } },
    };
    for (const Twin& twin : twins) {
        // The text is copied before the buffers get overwritten, and a second A call gives the
        // buffer pointer. After the next two lines clobber both shared buffers, that pointer holds
        // the text again only if the U call wrote it there.
        const std::string narrow = twin.a();
        const char* buffer = twin.a();
        ConvertJMinuteToStrA(1); // overwrite the time buffer
        ConvertJDayToStrA(1); // and the date buffer
        const std::u16string widened = twin.u();
        EXPECT_EQ(widened, wide(narrow.c_str())) << narrow;
        EXPECT_EQ(std::string(buffer), narrow) << "the U call rewrites the A buffer of its kind";
    }
}

// Minutes outside 0 to 1439 (-5, 1440, 1500) all print as midnight. For example, 754 = 12 * 60 +
// 34 gives 12:34 PM, and 785 = 13 * 60 + 5 gives 1:05 PM or 13:05.
TEST(DateConvert, MinutesOfTheDayAndTheirTexts)
{
    struct Case {
        int minute;
        const char *text, *minuteText, *clock;
    } cases[] = {
        { -5, "12:00:00 AM", "12:00 AM", "00:00" },
        { 0, "12:00:00 AM", "12:00 AM", "00:00" },
        { 754, "12:34:00 PM", "12:34 PM", "12:34" },
        { 785, "1:05:00 PM", "1:05 PM", "13:05" },
        { 1439, "11:59:00 PM", "11:59 PM", "23:59" },
        { 1440, "12:00:00 AM", "12:00 AM", "00:00" },
        { 1500, "12:00:00 AM", "12:00 AM", "00:00" },
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ConvertJMinuteToStrA(c.minute), c.text) << c.minute;
        EXPECT_STREQ(ConvertJMinuteToMinuteStrA(c.minute), c.minuteText) << c.minute;
        EXPECT_STREQ(ConvertJMinuteTo24ClockStrA(c.minute), c.clock) << c.minute;
    }
    // Hour 0 reads as 12 AM. The parts are not range-checked, so hour 25 prints as 13 PM.
    EXPECT_STREQ(ConvertTimesToStrA(0, 4, 5), "12:04:05 AM");
    EXPECT_STREQ(ConvertTimesToStrA(25, 99, 99), "13:99:99 PM") << "no range check";

    // "12:15 AM" reads as 15 because 12 AM is hour 0, and "12:15 PM" as 12 * 60 + 15 = 735. "13:00
    // PM" adds 12 to 13 and gives 25 * 60 = 1500. Without AM or PM, "13:00" reads as 0.
    struct Read {
        const char* text;
        int minute;
    } reads[] = {
        { "12:15 AM", 15 }, { "12:15 PM", 735 }, { "1:05 PM", 785 }, { "11:59 PM", 1439 }, { "9:30 AM", 570 },
        { "13:00", 0 }, // 24-hour texts are no AM/PM texts
        { "13:00 PM", 1500 }, { "AM", 0 }, // no numbers: they count as 0
        { "1:05 pm", 0 }, // the search is case-sensitive
    };
    for (const Read& r : reads) {
        EXPECT_EQ(ConvertStrToJMinuteA(r.text), r.minute) << r.text;
        EXPECT_EQ(ConvertStrToJMinuteU(QString::fromLatin1(r.text)), r.minute) << r.text;
    }
    // A character outside Latin-1 before "PM" does not stop the U reader from finding it, so the
    // result is 785, the same as "1:05 PM".
    EXPECT_EQ(ConvertStrToJMinuteU(QString::fromUtf8("1:05 \u20acPM")), 785);
}

TEST(DateConvert, TimeBuildersAndTheirParts)
{
    const TDateTime t = ConvertHourMinuteSecMSecToTTime(13, 7, 9, 456);
    EXPECT_STREQ(ConvertTTimeToHHMMStrA(t), "13:07");
    EXPECT_STREQ(ConvertTTimeToHHMMSSStrA(t), "13:07:09");
    // Milliseconds print as two digits, truncated: 456 gives ".45".
    EXPECT_STREQ(ConvertTTimeToHHMMSSMSStrA(t), "13:07:09.45");
    EXPECT_EQ(ConvertTTimeToMSec(t), (13 * 3600 + 7 * 60 + 9) * 1000 + 456) << "milliseconds run to 999";
    // On a date the decoding must round, not truncate, to the millisecond.
    const TDateTime onDate = TDateTime(44000.0 + t.val());
    EXPECT_EQ(ConvertTTimeToMSec(onDate), (13 * 3600 + 7 * 60 + 9) * 1000 + 456);
    EXPECT_STREQ(ConvertTTimeToHHMMSSMSStrA(onDate), "13:07:09.45");
    EXPECT_EQ(ConvertTTimeToJMinute(onDate), 787);
    int h, m, s;
    ConvertTTimeToTimes(onDate, h, m, s);
    // Hour, minute and second are packed as h * 10000 + m * 100 + s, so all three are compared at
    // once.
    EXPECT_EQ(h * 10000 + m * 100 + s, 130709);

    // Each out-of-range part becomes 0 on its own, with no carry into the next part. Hour 25 gives
    // 00, not 01, and minute 60 or millisecond 1000 add nothing.
    struct Case {
        int h, m, s, ms;
        const char* time;
    } cases[] = {
        { 24, 0, 0, 0, "00:00:00.000" },
        { 25, 30, 0, 0, "00:30:00.000" },
        { 10, 60, 61, 0, "10:00:00.000" },
        { 10, 5, 6, 1000, "10:05:06.000" },
        { -1, 5, 0, 0, "00:05:00.000" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded(ConvertHourMinuteSecMSecToTTime(c.h, c.m, c.s, c.ms)).mid(11), QString(c.time))
            << c.h;
    // 1450 minutes is hour 24 and minute 10. Hour 24 counts as 0, giving 00:10.
    EXPECT_EQ(decoded(ConvertJMinuteToTTime(1450)).mid(11, 5), QString("00:10")) << "hour 24 counts as 0";
    EXPECT_EQ(decoded(ConvertHourMinuteToTTime(7, 4)).mid(11, 5), QString("07:04"));
    // NaN holds no time: its parts are those of 0, never a conversion of NaN.
    const TDateTime none(std::nan(""));
    // NaN gives the zero time text, 0 ms, and the same day number as 0.0.
    EXPECT_STREQ(ConvertTTimeToHHMMSSMSStrA(none), "00:00:00.00");
    EXPECT_EQ(ConvertTTimeToMSec(none), 0);
    EXPECT_EQ(ConvertTDateToJDay(none), ConvertTDateToJDay(TDateTime(0.0)));
}

TEST(DateConvert, DateBuildersClampAndRoll)
{
    // Feb 29 and Apr 31 roll into the next month when the day does not exist. Month 13 with day
    // 40, or month -3, fall back to January, with day 40 falling back to 1. Year 85 reads as 1985,
    // and 2100 becomes 2000.
    struct Case {
        int month, day, year;
        const char* date;
    } cases[] = {
        { 2, 29, 2023, "2023-03-01" },
        { 2, 29, 2024, "2024-02-29" },
        { 13, 40, 2022, "2022-01-01" },
        { 0, 0, 85, "1985-01-01" },
        { 4, 31, 2022, "2022-05-01" },
        { 2, 29, 2100, "2000-02-29" }, // the year moves to 2000 first, which has the day
        { -3, 5, 2022, "2022-01-05" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded(ConvertMonthDayYearToTDate(c.month, c.day, c.year)).left(10), QString(c.date))
            << c.month << "/" << c.day << "/" << c.year;
    EXPECT_EQ(decoded(ConvertMonthDayToTDate(2, 29)).left(10), QString("2000-02-29"));
    EXPECT_EQ(decoded(ConvertMonthDayYearHourMinuteToTDateTime(2, 29, 2023, 7, 4)),
        QString("2023-03-01 07:04:00.000"));
    int m, d, y;
    ConvertTDateToMonthDayYear(TDateTime::encode(2022, 2, 15), m, d, y);
    // The year comes back as two digits: 2 * 10000 + 15 * 100 + 22 = 21522.
    EXPECT_EQ(m * 10000 + d * 100 + y, 21522);
    // Going through a day number, 1975-06-01 comes back as 2075-06-01.
    EXPECT_EQ(decoded(ConvertJDayToTDate(ConvertTDateToJDay(TDateTime::encode(1975, 6, 1)))).left(10),
        QString("2075-06-01"));
}

TEST(DateConvert, DayNumbersAgreeWithPython)
{
    // Without python3 the test is skipped, not failed.
    if (QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QByteArray out;
    // The script runs with the "days" argument and a 120-second limit, and must exit with 0. Its
    // output is read line by line below.
    ASSERT_EQ(testsupport::runCommand("python3",
                  { testsupport::sourceDir() + "/tests/util/zone_oracle.py", "days" }, 120000, &out),
        0);
    const int saved = ::Setup.DateFormat;
    ::Setup.DateFormat = 3;
    int checked = 0;
    for (const QByteArray& line : out.split('\n')) {
        int number, year, month, day, dow, yday, length;
        // Lines that do not yield seven numbers, and years outside 1980 to 2079, are skipped.
        if (std::sscanf(
                line.constData(), "%d %d %d %d %d %d %d", &number, &year, &month, &day, &dow, &yday, &length)
                != 7
            || year < 1980 || year > 2079)
            continue;
        const QString iso = QString::asprintf("%04d-%02d-%02d", year, month, day);
        ASSERT_EQ(QString(ConvertJDayToStr2A(number)), iso);
        ASSERT_EQ(ConvertTDateToJDay(ConvertJDayToTDate(number)), number) << iso.toStdString();
        // The day number must equal the whole part of the TDateTime built from month, day and
        // year.
        ASSERT_EQ(int(ConvertMonthDayYearToTDate(month, day, year).val()), number) << iso.toStdString();
        ++checked;
    }
    ::Setup.DateFormat = saved;
    // 1980 to 2079 is 100 years with 25 leap years, since 2000 is one: 36500 + 25 = 36525.
    EXPECT_EQ(checked, 36525);
}
