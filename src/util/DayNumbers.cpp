/*
 * Day numbers are QDate Julian days shifted by the Julian day of 1899-12-30; the way back clamps
 * to the years 1 to 9999 so QDate always holds a valid date. Most time helpers decode a TDateTime
 * with PartsOf, which rounds to the millisecond, and rebuild it with DayNumberOf or TimeOfDay. A
 * bad field is clamped, zeroed or rolled over instead of failing. The current date and time come
 * from CurrentLocalDateTime.
 */
#include "DayNumbers.h"

#include "util/Util.h"

#include <QDate>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr qint64 EpochJulianDay = 2415019; // 1899-12-30
constexpr long FirstDayNumber = -693593; // 0001-01-01
constexpr long LastDayNumber = 2958465; // 9999-12-31
constexpr int MonthLengths[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

int clampInt(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

// The +7 makes C++'s negative remainder non-negative, and the +6 maps day 0 to 6. For example, day
// 1 gives (1 + 13) % 7 = 0 (Sunday), and day -1 gives (-1 + 13) % 7 = 5 (Friday).
int dayOfWeek(long dayNumber)
{
    // Day 0 (1899-12-30) was a Saturday.
    return int(((dayNumber % 7) + 7 + 6) % 7);
}

// Whole days of a value as the decoder sees them (rounding to the millisecond may carry into the next day).
int decodedDay(const DateTimeParts& f)
{
    return DayNumberOf(f.year, f.month, f.day);
}

} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

DateTimeParts PartsOf(TDateTime value)
{
    DateTimeParts p {};
    value.decode(p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec);
    return p;
}

unsigned short GoodDate(unsigned short year)
{
    return static_cast<unsigned short>(GoodDate(int(year)));
}

int DayNumberOf(int year, int month, int day)
{
    year = clampInt(year, 1, 9999);
    month = clampInt(month, 1, 12);
    // The day is added to the first of the month without a check, so it can run past the month's
    // end. For 2001, month 2, day 29, this gives 1 February plus 28 days, which is 1 March. For
    // 2000-01-01 it gives 2451545 - 2415019 = 36526.
    return int(QDate(year, month, 1).toJulianDay() - EpochJulianDay) + (day - 1);
}

TDateTime TimeOfDay(int hour, int minute, int second, int msec)
{
    if (hour < 0 || hour > 23)
        hour = 0;
    if (minute < 0 || minute > 59)
        minute = 0;
    if (second < 0 || second > 59)
        second = 0;
    if (msec < 0 || msec > 999)
        msec = 0;
    return TDateTime(double(((qint64(hour) * 60 + minute) * 60 + second) * 1000 + msec) / 86400000.0);
}

int GetJulian(int month, int day, int year)
{
    // abs(INT_MIN) would overflow, so that year is taken as INT_MAX instead. Examples: 5 and -5
    // become 2005, 99 becomes 1999, and 1850 becomes 3750. DayNumberOf then clamps the year to
    // 1-9999.
    year = year == INT_MIN ? INT_MAX : std::abs(year);
    if (year < 80)
        year += 2000;
    else if (year < 1900)
        year += 1900;
    return DayNumberOf(year, clampInt(month, 1, 12), clampInt(day, 1, 31));
}

TDateTime GetTDateTime(int month, int day, int year)
{
    return TDateTime(double(GetJulian(month, day, year)));
}

void UndoJulian(long dayNumber, int& month, int& day, int& year, int& dow)
{
    if (dayNumber < FirstDayNumber)
        dayNumber = FirstDayNumber;
    if (dayNumber > LastDayNumber)
        dayNumber = LastDayNumber;
    const QDate date = QDate::fromJulianDay(qint64(dayNumber) + EpochJulianDay);
    month = date.month();
    day = date.day();
    year = date.year();
    dow = dayOfWeek(dayNumber);
}

void UndoJulian(long dayNumber, int& month, int& day, int& year)
{
    int dow = 0;
    UndoJulian(dayNumber, month, day, year, dow);
}

TDateTime TGetDate()
{
    const QDate today = CurrentLocalDateTime().date();
    return TDateTime(double(DayNumberOf(today.year(), today.month(), today.day())));
}

TDateTime TGetTime()
{
    const QTime now = CurrentLocalDateTime().time();
    return TimeOfDay(now.hour(), now.minute(), now.second(), 0);
}

TDateTime TGetTime(int hour, int minute, int second)
{
    return TimeOfDay(hour, minute, second, 0);
}

TDateTime TGetTimeCurHourMin(int second, int fraction)
{
    const QTime now = CurrentLocalDateTime().time();
    // The fraction is in units of 1/100000 second, so second 30 with fraction 50000 is 30.5 s.
    // This does not go through TimeOfDay, so a second out of range is kept as given.
    return TDateTime(((now.hour() * 60.0 + now.minute()) * 60.0 + second + fraction / 100000.0) / 86400.0);
}

TDateTime GetTimePart(TDateTime value)
{
    const DateTimeParts f = PartsOf(value);
    return TimeOfDay(f.hour, f.minute, 0, 0);
}

TDateTime GetTimePartSec(TDateTime value)
{
    const DateTimeParts f = PartsOf(value);
    return TimeOfDay(f.hour, f.minute, f.second, 0);
}

TDateTime GetDatePart(TDateTime value)
{
    // NaN or infinity holds no date.
    if (!std::isfinite(value.val()))
        return TDateTime(0.0);
    // Decoding first lets a rounding carry reach the next day. The year goes through GoodDate, so
    // a year outside 2000-2099 is read by its last two digits (for example, 1975 becomes 2075).
    const DateTimeParts f = PartsOf(value);
    return TDateTime(double(DayNumberOf(GoodDate(f.year), f.month, f.day)));
}

TDateTime GetTimePartMinus1Min(TDateTime value)
{
    // Stepping back one minute makes an exact midnight count as 23:59 of the day before. For
    // example, 36526.0 becomes 36525.9993, and its date part is 36525.
    return GetTimePart(value - 1.0 / 1440.0);
}

TDateTime GetDatePartMinus1Min(TDateTime value)
{
    return GetDatePart(value - 1.0 / 1440.0);
}

int GetJTimeFromTDateTime(TDateTime value)
{
    const DateTimeParts f = PartsOf(value);
    return f.hour * 60 + f.minute;
}

int GetHourFromTDateTime(TDateTime value)
{
    return PartsOf(value).hour;
}

TDateTime GetTimeToHour_Start(TDateTime value)
{
    const DateTimeParts f = PartsOf(value);
    // The decoded date, hour and minute are rebuilt here, and seconds and milliseconds are
    // dropped.
    return TDateTime(decodedDay(f) + f.hour / 24.0 + f.minute / 1440.0);
}

TDateTime GetTimeToHour_End(TDateTime value)
{
    const DateTimeParts f = PartsOf(value);
    return TDateTime(decodedDay(f) + f.hour / 24.0 + 59.0 / 1440.0 + 59.0 / 86400.0);
}

TDateTime ConvertJulianJTimeToTDateTime(int dayNumber, int minuteOfDay)
{
    return TDateTime(dayNumber + minuteOfDay / 1440.0);
}

TDateTime ConvertJTimeToTDateTime(int minuteOfDay)
{
    return TDateTime(minuteOfDay / 1440.0);
}

TDateTime ConvertToLocalTime(TDateTime value, int zone)
{
    // Zone 12 adds nothing and zone 17 subtracts 5 hours. A zone outside 0-24 gets no shift, but
    // the daylight rule below still applies.
    if (zone >= 0 && zone <= 24)
        value = value + (12 - zone) / 24.0;
    const DateTimeParts f = PartsOf(value);
    // The Sunday of a month: first = 1 for the first Sunday, 2 for the second.
    auto sunday = [&](int month, int which) {
        const int first = DayNumberOf(f.year, month, 1);
        const int toSunday = (7 - dayOfWeek(first)) % 7;
        return 1 + toSunday + 7 * (which - 1);
    };
    bool summer = false;
    if (f.month >= 4 && f.month <= 10) {
        summer = true;
    } else if (f.month == 3) {
        const int start = sunday(3, 2);
        // The comparisons use the hour of the already shifted value, so daylight time starts at
        // 02:00 and ends before 01:00 of these local days.
        summer = f.day > start || (f.day == start && f.hour >= 2);
    } else if (f.month == 11) {
        const int end = sunday(11, 1);
        summer = f.day < end || (f.day == end && f.hour == 0);
    }
    return summer ? value + 1.0 / 24.0 : value;
}

namespace {

int fullYear(int year)
{
    if (year < 80)
        return year + 2000;
    if (year < 100)
        return year + 1900;
    return year;
}

int monthLength(int month, int year)
{
    return MonthLengths[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

} // namespace

int DayOfYear(int month, int day, int year)
{
    year = fullYear(year);
    month = clampInt(month, 1, 12);
    // Moving 29 February of a common year to 1 March gives day 60, the same as 1 March itself (31
    // + 28 + 1).
    if (month == 2 && day == 29 && !IsLeapYear(year)) {
        month = 3;
        day = 1;
    }
    // The sum is the plain one for any day, but a day so near the int range that the months before it
    // would carry it past the range has no day of the year: 0.
    long long total = day;
    for (int m = 1; m < month; ++m)
        total += monthLength(m, year);
    return total > INT_MAX ? 0 : int(total);
}

int DaysInMonth(int month, int year)
{
    return monthLength(clampInt(month, 1, 12), fullYear(year));
}

// Examples: "0930" gives 9 h 30 m, which is 570; "7:" gives 420; ":15" gives 15; "45" gives 45;
// "1:30" gives 90. Unreadable fields stay 0, and "12345" has no colon and is not 4 characters
// long, so it is read as 12345 minutes and clamped to 59.
int TimeToMinutes(const char* text)
{
    int hours = 0;
    int minutes = 0;
    const char* colon = std::strchr(text, ':');
    if (!colon) {
        if (std::strlen(text) == 4)
            std::sscanf(text, "%2d%2d", &hours, &minutes);
        else
            std::sscanf(text, "%d", &minutes);
    } else if (colon == text) {
        std::sscanf(text + 1, "%d", &minutes);
    } else if (colon[1] == 0) {
        std::sscanf(text, "%d:", &hours);
    } else {
        std::sscanf(text, "%d:%d", &hours, &minutes);
    }
    hours = clampInt(hours, 0, 99);
    minutes = clampInt(minutes, 0, 59);
    return hours * 60 + minutes;
}

TDateTime TimeFromString(const char* text)
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Each %2d reads at most two digits. When reading stops, the fields after it stay 0, and
    // TimeOfDay then zeroes any field that is out of range.
    std::sscanf(text, "%2d:%2d:%2d", &hour, &minute, &second);
    return TimeOfDay(hour, minute, second, 0);
}
