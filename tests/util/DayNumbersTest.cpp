// Day numbers, parts of a TDateTime, the zone conversion and typed times; the calendar and the zone
// rule are checked against Python's datetime and zoneinfo.
#include "util/DayNumbers.h"
#include "../support/TestSupport.h"
#include "util/Util.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Formats all seven decoded parts in one fixed-width string, so each check compares a single
// value; callers take the date with left(10) or the time with mid(11, 8).
QString decoded(TDateTime value)
{
    int y, mo, d, h, mi, s, ms;
    value.decode(y, mo, d, h, mi, s, ms);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
}

// Runs the reference script; empty when python3 is missing.
QList<QByteArray> oracle(const char* what)
{
    // Without python3 the empty list makes each caller skip. If python3 runs but prints nothing,
    // split still yields one empty line, so the caller's count check fails instead of skipping.
    if (QStandardPaths::findExecutable("python3").isEmpty())
        return {};
    QByteArray out;
    testsupport::runCommand(
        "python3", { testsupport::sourceDir() + "/tests/util/zone_oracle.py", what }, 120000, &out);
    return out.split('\n');
}

// The instant the pinned clock reports; it is set before SetClockHook is given pinned.
QDateTime g_now;
QDateTime pinned()
{
    return g_now;
}

} // namespace

// Month and day above their range are clamped first, then a day past the month's real end rolls
// on. 13/40 becomes 12/31, a valid date, while 4/31 rolls to May 1. Years go through the two-digit
// rule: 22 gives 2022, 0 gives 2000, -99 gives 1999, 150 gives 2050 and 1899 gives 3799.
TEST(DayNumbers, ClampRollAndTheTwoDigitYearRule)
{
    struct Case {
        int month, day, year;
        const char* date;
    } cases[] = {
        { 1, 1, 2000, "2000-01-01" },
        { 1, 1, 0, "2000-01-01" },
        { 2, 29, 2023, "2023-03-01" },
        { 13, 40, 22, "2022-12-31" },
        { 2, 29, 2100, "2100-03-01" }, // not a leap year: rolls like any day past the month's end
        { 4, 31, 2024, "2024-05-01" },
        { 2, 29, 2000, "2000-02-29" },
        { 6, 1, -99, "1999-06-01" },
        { 6, 1, 150, "2050-06-01" },
        { 6, 1, 1899, "3799-06-01" },
        { 0, 0, 1980, "1980-01-01" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decoded(GetTDateTime(c.month, c.day, c.year)).left(10), QString(c.date))
            << c.month << "/" << c.day << "/" << c.year;
        // The day number and the TDateTime value share one origin, so GetJulian must equal the
        // value's double exactly for every case.
        EXPECT_EQ(double(GetJulian(c.month, c.day, c.year)), GetTDateTime(c.month, c.day, c.year).val());
    }
    int m, d, y, dow;
    // Day 36526 is 2000-01-01, a Saturday, so the weekday comes back as 6 with Sunday counted as
    // 0.
    UndoJulian(36526, m, d, y, dow);
    EXPECT_EQ(QString::asprintf("%d/%d/%d %d", m, d, y, dow), QString("1/1/2000 6"));
    // This is the overload without a weekday.
    UndoJulian(100000000, m, d, y);
    EXPECT_EQ(y, 9999) << "beyond the calendar is clamped";
}

TEST(DayNumbers, AgreeWithPythonsCalendar)
{
    const QList<QByteArray> lines = oracle("days");
    if (lines.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    int checked = 0;
    for (const QByteArray& line : lines) {
        int number, year, month, day, dow, yday, length;
        // Lines that are not seven integers, such as the empty line after the last newline, are
        // skipped.
        if (std::sscanf(
                line.constData(), "%d %d %d %d %d %d %d", &number, &year, &month, &day, &dow, &yday, &length)
            != 7)
            continue;
        int m, d, y, w;
        UndoJulian(number, m, d, y, w);
        ASSERT_EQ(QString::asprintf("%d-%d-%d %d", y, m, d, w),
            QString::asprintf("%d-%d-%d %d", year, month, day, dow))
            << "day number " << number;
        // Years before 1900 would be rewritten by the two-digit rule (1899 became 3799 above), so
        // GetJulian is checked only from 1900 on.
        if (year >= 1900) {
            ASSERT_EQ(GetJulian(month, day, year), number);
        }
        ASSERT_EQ(DayOfYear(month, day, year), yday) << line.constData();
        ASSERT_EQ(DaysInMonth(month, year), length) << line.constData();
        ++checked;
    }
    // About 200 years of days; a short or broken oracle output fails here instead of passing on
    // few lines.
    EXPECT_GT(checked, 73000);
    EXPECT_EQ(DaysInMonth(2, 2100), 28);
    // Year 23 counts as 2023, not a leap year, so March 1 is day 60. February 29 of 2023 counts on
    // to the same day.
    EXPECT_EQ(DayOfYear(3, 1, 23), 60);
    EXPECT_EQ(DayOfYear(2, 29, 2023), 60);
    EXPECT_EQ(DayOfYear(3, 1, 2024), 61);
    // A day past a month's end still counts on, but a sum past the int range gives 0.
    EXPECT_EQ(DayOfYear(12, INT_MAX, 2000), 0);
    EXPECT_EQ(DayOfYear(12, 32, 2000), 367);
    // Day 0 of March is the last day of February: 59 in 2023.
    EXPECT_EQ(DayOfYear(3, 0, 2023), 59);
    EXPECT_EQ(DayOfYear(12, 31, 2000), 366);
}

TEST(ZoneConversion, MatchesZoneinfoForTheUsZones)
{
    const QList<QByteArray> lines = oracle("zones");
    if (lines.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    int checked = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        // Each oracle line is the zone index, the UTC time in ISO form and the expected local
        // time; any other line is skipped.
        if (parts.size() != 3)
            continue;
        const TDateTime utc = TDateTime::fromQDateTime(QDateTime::fromString(QString(parts[1]), Qt::ISODate));
        const QString local = decoded(ConvertToLocalTime(utc, parts[0].toInt()));
        // The oracle prints no milliseconds, so ".000" is added to match decoded.
        ASSERT_EQ(local, QString(parts[2]) + ".000")
            << "zone " << parts[0].constData() << " at " << parts[1].constData();
        ++checked;
    }
    EXPECT_GT(checked, 100000);
}

// In January, index 12 leaves the time as it is, 0 adds 12 hours and 24 takes 12 away. Index 25
// lies outside the indexes and is returned unchanged.
TEST(ZoneConversion, ShiftsEveryIndexAndLeavesOthersAlone)
{
    const TDateTime january = TDateTime::encode(2024, 1, 12, 15, 0);
    EXPECT_EQ(decoded(ConvertToLocalTime(january, 12)), QString("2024-01-12T15:00:00.000"));
    EXPECT_EQ(decoded(ConvertToLocalTime(january, 0)), QString("2024-01-13T03:00:00.000"));
    EXPECT_EQ(decoded(ConvertToLocalTime(january, 24)), QString("2024-01-12T03:00:00.000"));
    EXPECT_EQ(decoded(ConvertToLocalTime(january, 25)), QString("2024-01-12T15:00:00.000"));
    // The US rule holds for every index, here one hour on in July.
    EXPECT_EQ(decoded(ConvertToLocalTime(TDateTime::encode(2024, 7, 12, 15, 0), 12)),
        QString("2024-07-12T16:00:00.000"));
}

TEST(TimeParts, PartsHoursAndMinutesOfAValue)
{
    // 10:20:30.456 on 2022-03-05 is traced through each part below.
    const TDateTime value = TDateTime::encode(2022, 3, 5, 10, 20, 30, 456);
    // GetTimePart drops the date (day 0 is 1899-12-30), the seconds and the milliseconds.
    // GetTimePartSec keeps the seconds but not the milliseconds.
    EXPECT_EQ(decoded(GetTimePart(value)), QString("1899-12-30T10:20:00.000"));
    EXPECT_EQ(decoded(GetTimePartSec(value)), QString("1899-12-30T10:20:30.000"));
    EXPECT_EQ(decoded(GetDatePart(value)), QString("2022-03-05T00:00:00.000"));
    // Hour_Start keeps the minutes and clears the seconds, giving 10:20:00. Hour_End gives the
    // hour's last second, 10:59:59.
    EXPECT_EQ(decoded(GetTimeToHour_Start(value)), QString("2022-03-05T10:20:00.000"));
    EXPECT_EQ(decoded(GetTimeToHour_End(value)), QString("2022-03-05T10:59:59.000"));
    // The J time is minutes since midnight: 10 * 60 + 20 = 620.
    EXPECT_EQ(GetJTimeFromTDateTime(value), 620);
    EXPECT_EQ(GetHourFromTDateTime(value), 10);
    const TDateTime midnight = TDateTime::encode(2022, 1, 2);
    // One minute before midnight of 2022-01-02 falls on the previous day, whose date part is
    // 2022-01-01 and whose time part is 23:59.
    EXPECT_EQ(decoded(GetDatePartMinus1Min(midnight)), QString("2022-01-01T00:00:00.000"));
    EXPECT_EQ(decoded(GetTimePartMinus1Min(midnight)), QString("1899-12-30T23:59:00.000"));
    // Day 36526 (2000-01-01) plus 61 minutes is 01:01.
    EXPECT_EQ(decoded(ConvertJulianJTimeToTDateTime(36526, 61)), QString("2000-01-01T01:01:00.000"));
    EXPECT_EQ(decoded(ConvertJTimeToTDateTime(1439)), QString("1899-12-30T23:59:00.000"));
    // Years outside 1980-2079 move by the two-digit rule.
    EXPECT_EQ(decoded(GetDatePart(TDateTime::encode(1975, 6, 1))).left(4), QString("2075"));
    // NaN and infinity hold no date: 0, and every part of them decodes as midnight of day 0.
    for (const double none : { std::nan(""), HUGE_VAL, -HUGE_VAL }) {
        EXPECT_EQ(GetDatePart(TDateTime(none)).val(), 0.0) << none;
        EXPECT_EQ(GetDatePartMinus1Min(TDateTime(none)).val(), 0.0) << none;
        EXPECT_EQ(decoded(TDateTime(none)), QString("1899-12-30T00:00:00.000")) << none;
        EXPECT_EQ(GetJTimeFromTDateTime(TDateTime(none)), 0) << none;
    }
    // Days beyond the int range are clamped to it, never converted past it.
    EXPECT_EQ(TDateTime(1e300).datePart(), INT_MAX);
    EXPECT_EQ(TDateTime(-1e300).datePart(), INT_MIN);
    // Even the clamped INT_MAX day, run through the two-digit rule, never gives a negative date
    // part.
    EXPECT_GE(GetDatePart(TDateTime(1e300)).val(), 0.0);
}

TEST(TimeParts, CurrentDateAndTimeFollowTheClock)
{
    g_now = QDateTime(QDate(2031, 3, 5), QTime(7, 4, 9, 250));
    SetClockHook(&pinned);
    EXPECT_EQ(decoded(TGetDate()), QString("2031-03-05T00:00:00.000"));
    EXPECT_EQ(decoded(TGetTime()), QString("1899-12-30T07:04:09.000"));
    // The hour and minute come from the pinned clock and the seconds and fraction from the
    // arguments, giving 07:04:30.500.
    EXPECT_EQ(decoded(TGetTimeCurHourMin(30, 50000)), QString("1899-12-30T07:04:30.500"));
    // The hook is cleared so later tests see the real clock.
    SetClockHook(nullptr);
}

// Four digits without a colon read as hhmm: "0930" gives 570. A lone number is minutes. "130:75"
// is capped at 5999. A negative hour counts as 0, so "-5:10" gives 10. Text without digits gives
// 0.
TEST(TypedTimes, MinutesAndTimesFromTextNeverThrow)
{
    struct Case {
        const char* text;
        int minutes;
    } cases[] = {
        { "0930", 570 },
        { "7:", 420 },
        { ":15", 15 },
        { "45", 45 },
        { "1:30", 90 },
        { "130:75", 5999 },
        { "-5:10", 10 },
        { "", 0 },
        { "abc", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeToMinutes(c.text), c.minutes) << c.text;
    // Each field out of range counts as 0 on its own. "10:61:05" keeps its hour and second, and a
    // single digit is enough for a field.
    struct TimeCase {
        const char* text;
        const char* time;
    } times[] = {
        { "13:07:09", "13:07:09" },
        { "25:00:00", "00:00:00" }, // an impossible hour counts as 0 instead of ending the program
        { "10:61:05", "10:00:05" },
        { "x", "00:00:00" },
        { "7:5", "07:05:00" },
    };
    for (const TimeCase& c : times)
        EXPECT_EQ(decoded(TimeFromString(c.text)).mid(11, 8), QString(c.time)) << c.text;
    // TGetTime with separate fields follows the same rule: hour 25 gives midnight.
    EXPECT_EQ(decoded(TGetTime(25, 0, 0)).mid(11, 8), QString("00:00:00"));
    EXPECT_EQ(decoded(TGetTime(23, 59, 59)).mid(11, 8), QString("23:59:59"));
}
