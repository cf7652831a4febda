/*
 * Turns minutes of the day, hour and minute parts, day numbers and TDateTime values into text, and
 * text or parts back into values. Each text function writes into a static buffer in this file and
 * returns a pointer to it, so the next call that uses the same buffer overwrites the earlier
 * result. The char16_t versions build the narrow text first, then copy it into a matching wide
 * buffer. Dates are written in the order Setup.DateFormat picks.
 */
#include "DateConvert.h"

#include "setup/Setup.h"
#include "util/DateTexts.h"
#include "util/DayNumbers.h"
#include "util/FileUtil.h"
#include "util/TextUtil.h"
#include "util/Util.h"

#include <cstdio>
#include <cstring>

namespace {

// 64 characters leaves a wide margin over the longest text any format here produces.
constexpr int BufferSize = 64;
// Times and dates use separate buffers. A time result survives a date conversion but not another
// time conversion, and the same holds the other way.
char g_timeA[BufferSize];
char16_t g_timeU[BufferSize];
char g_dateA[BufferSize];
char16_t g_dateU[BufferSize];

const char16_t* widened(const char* narrow, char16_t* wide)
{
    // The wide buffer is filled from the narrow text, and that same buffer is returned.
    strzcpy(wide, narrow, BufferSize - 1);
    return wide;
}

const char16_t* timeU(const char* narrow)
{
    return widened(narrow, g_timeU);
}

const char16_t* dateU(const char* narrow)
{
    return widened(narrow, g_dateU);
}

int dayMinute(int value)
{
    // A day has 1440 minutes, so valid values are 0 to 1439. Anything else, such as -5 or 1500, is
    // treated as 0.
    return value < 0 || value >= 1440 ? 0 : value;
}

const char* dateText(int month, int day, int year, bool padded)
{
    year = GoodDate(year);
    const int order = Setup.DateFormat;
    // 1 gives month/day/year, 2 gives day-month-year, and any other value gives year-month-day.
    // With month 7, day 3 and padding, order 1 starts "07/03/" and order 2 starts "03-07-".
    if (order == 1)
        std::snprintf(g_dateA, BufferSize, padded ? "%02i/%02i/%i" : "%i/%i/%i", month, day, year);
    else if (order == 2)
        std::snprintf(g_dateA, BufferSize, padded ? "%02i-%02i-%i" : "%i-%i-%i", day, month, year);
    else
        std::snprintf(g_dateA, BufferSize, padded ? "%i-%02i-%02i" : "%i-%i-%i", year, month, day);
    return g_dateA;
}

const char* dayNumberText(int dayNumber, bool padded)
{
    int month, day, year;
    UndoJulian(dayNumber, month, day, year);
    return dateText(month, day, year, padded);
}

const char* valueDateText(TDateTime value, bool padded)
{
    const DateTimeParts p = PartsOf(value);
    return dateText(p.month, p.day, p.year, padded);
}

// Month and day as 16-bit numbers, out-of-range ones becoming 1.
int dateField(int value, int high)
{
    // The cast wraps negative values: -1 becomes 65535, which exceeds `high` and so gives 1. A
    // month of 0 or 13 also gives 1.
    const unsigned short field = static_cast<unsigned short>(value);
    return field == 0 || field > high ? 1 : field;
}

} // namespace

const char* ConvertJMinuteToStrA(int minuteOfDay)
{
    const int value = dayMinute(minuteOfDay);
    std::snprintf(
        g_timeA, BufferSize, "%i:%02i:00 %s", TwelveHourClock(value / 60), value % 60, AmPm(value / 60));
    return g_timeA;
}

const char16_t* ConvertJMinuteToStrU(int minuteOfDay)
{
    return timeU(ConvertJMinuteToStrA(minuteOfDay));
}

const char* ConvertJMinuteToMinuteStrA(int minuteOfDay)
{
    const int value = dayMinute(minuteOfDay);
    std::snprintf(
        g_timeA, BufferSize, "%i:%02i %s", TwelveHourClock(value / 60), value % 60, AmPm(value / 60));
    return g_timeA;
}

const char16_t* ConvertJMinuteToMinuteStrU(int minuteOfDay)
{
    return timeU(ConvertJMinuteToMinuteStrA(minuteOfDay));
}

const char* ConvertJMinuteTo24ClockStrA(int minuteOfDay)
{
    const int value = dayMinute(minuteOfDay);
    std::snprintf(g_timeA, BufferSize, "%02i:%02i", value / 60, value % 60);
    return g_timeA;
}

const char16_t* ConvertJMinuteTo24ClockStrU(int minuteOfDay)
{
    return timeU(ConvertJMinuteTo24ClockStrA(minuteOfDay));
}

const char* ConvertTimesToStrA(int hours, int minutes, int seconds)
{
    std::snprintf(
        g_timeA, BufferSize, "%i:%02i:%02i %s", TwelveHourClock(hours), minutes, seconds, AmPm(hours));
    return g_timeA;
}

const char16_t* ConvertTimesToStrU(int hours, int minutes, int seconds)
{
    return timeU(ConvertTimesToStrA(hours, minutes, seconds));
}

int ConvertStrToJMinuteA(const std::string& text)
{
    int hours = 0;
    int minutes = 0;
    // Fields that fail to parse stay 0. AM is tested before PM, so text containing both counts as
    // AM, and text with neither gives 0. "12:30 AM" gives 30, "12:15 PM" gives 735 and "3:05 PM"
    // gives 905.
    std::sscanf(text.c_str(), "%d:%d", &hours, &minutes);
    if (text.find("AM") != std::string::npos)
        return hours == 12 ? minutes : hours * 60 + minutes;
    if (text.find("PM") != std::string::npos)
        return hours == 12 ? 720 + minutes : (hours + 12) * 60 + minutes;
    return 0;
}

int ConvertStrToJMinuteU(const QString& text)
{
    return ConvertStrToJMinuteA(NarrowText(text).toStdString());
}

TDateTime ConvertHourMinuteSecMSecToTTime(int hours, int minutes, int seconds, int msec)
{
    // Parts are 16-bit numbers, so a negative one is out of range as well; out-of-range parts count as 0.
    return TimeOfDay(static_cast<unsigned short>(hours), static_cast<unsigned short>(minutes),
        static_cast<unsigned short>(seconds), static_cast<unsigned short>(msec));
}

TDateTime ConvertHourMinuteToTTime(int hours, int minutes)
{
    return ConvertHourMinuteSecMSecToTTime(hours, minutes, 0, 0);
}

TDateTime ConvertJMinuteToTTime(int minuteOfDay)
{
    // 605 becomes hour 10, minute 5.
    return ConvertHourMinuteToTTime(minuteOfDay / 60, minuteOfDay % 60);
}

const char* ConvertTTimeToHHMMStrA(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    std::snprintf(g_timeA, BufferSize, "%02i:%02i", p.hour, p.minute);
    return g_timeA;
}

const char16_t* ConvertTTimeToHHMMStrU(TDateTime value)
{
    return timeU(ConvertTTimeToHHMMStrA(value));
}

const char* ConvertTTimeToHHMMSSStrA(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    std::snprintf(g_timeA, BufferSize, "%02i:%02i:%02i", p.hour, p.minute, p.second);
    return g_timeA;
}

const char16_t* ConvertTTimeToHHMMSSStrU(TDateTime value)
{
    return timeU(ConvertTTimeToHHMMSSStrA(value));
}

const char* ConvertTTimeToHHMMSSMSStrA(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    // The milliseconds are shown as hundredths: 456 ms is written "45".
    std::snprintf(g_timeA, BufferSize, "%02i:%02i:%02i.%02i", p.hour, p.minute, p.second, p.msec / 10);
    return g_timeA;
}

const char16_t* ConvertTTimeToHHMMSSMSStrU(TDateTime value)
{
    return timeU(ConvertTTimeToHHMMSSMSStrA(value));
}

int ConvertTTimeToJMinute(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    return p.hour * 60 + p.minute;
}

void ConvertTTimeToTimes(TDateTime value, int& hours, int& minutes, int& seconds)
{
    const DateTimeParts p = PartsOf(value);
    hours = p.hour;
    minutes = p.minute;
    seconds = p.second;
}

int ConvertTTimeToMSec(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    // 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
    return ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.msec;
}

const char* ConvertJDayToStrA(int dayNumber)
{
    return dayNumberText(dayNumber, false);
}

const char16_t* ConvertJDayToStrU(int dayNumber)
{
    return dateU(ConvertJDayToStrA(dayNumber));
}

const char* ConvertJDayToStr2A(int dayNumber)
{
    return dayNumberText(dayNumber, true);
}

const char16_t* ConvertJDayToStr2U(int dayNumber)
{
    return dateU(ConvertJDayToStr2A(dayNumber));
}

const char* ConvertTDateToStrA(TDateTime value)
{
    return valueDateText(value, false);
}

const char16_t* ConvertTDateToStrU(TDateTime value)
{
    return dateU(ConvertTDateToStrA(value));
}

const char* ConvertTDateToStr2A(TDateTime value)
{
    return valueDateText(value, true);
}

const char16_t* ConvertTDateToStr2U(TDateTime value)
{
    return dateU(ConvertTDateToStr2A(value));
}

const char* ConvertTDateToStrFormat1A(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    std::snprintf(g_dateA, BufferSize, "%i/%i/%i", p.month, p.day, GoodDate(p.year));
    return g_dateA;
}

const char16_t* ConvertTDateToStrFormat1U(TDateTime value)
{
    return dateU(ConvertTDateToStrFormat1A(value));
}

void ConvertTDateToMonthDayYear(TDateTime value, int& month, int& day, int& year)
{
    const DateTimeParts p = PartsOf(value);
    month = p.month;
    day = p.day;
    // Only the last two digits of the year are kept: 2024 gives 24.
    year = p.year % 100;
}

int ConvertTDateToJDay(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    return GetJulian(p.month, p.day, p.year);
}

TDateTime ConvertMonthDayYearToTDate(int month, int day, int year)
{
    // 29 February of a common year, like any day past its month's end, rolls into the next month.
    return TDateTime(double(DayNumberOf(GoodDate(year), dateField(month, 12), dateField(day, 31))));
}

TDateTime ConvertJDayToTDate(int dayNumber)
{
    int month, day, year;
    UndoJulian(dayNumber, month, day, year);
    return ConvertMonthDayYearToTDate(month, day, year);
}

TDateTime ConvertMonthDayToTDate(int month, int day)
{
    return ConvertMonthDayYearToTDate(month, day, 2000);
}

TDateTime ConvertMonthDayYearHourMinuteToTDateTime(int month, int day, int year, int hours, int minutes)
{
    // The time-of-day value is added to the day value, so the result is one TDateTime holding
    // both.
    return ConvertMonthDayYearToTDate(month, day, year) + ConvertHourMinuteToTTime(hours, minutes).val();
}
