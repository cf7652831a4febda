#pragma once
// Date arithmetic of the library: day numbers (whole days since 1899-12-30; 2000-01-01 is 36526) from
// month, day and year and back, minutes of the day (JTime), parts of a TDateTime, the start and end of
// an hour, a zone-free time made local with a daylight-saving rule, and typed times read from text.
//
// Nothing here throws: a day beyond its month's end rolls to the first of the next month (so 29 February
// of a common year is 1 March, 31 April is 1 May), and time fields out of range count as 0.
#include "util/DateTime.h"
#include "util/FileUtil.h"

// One Gregorian leap-year rule for the whole library.
bool IsLeapYear(int year);

unsigned short GoodDate(unsigned short year);

// Years: |y|; below 80 + 2000; 80 to 1899 + 1900. Month clamped to 1-12, day to 1-31.
int GetJulian(int month, int day, int year);
TDateTime GetTDateTime(int month, int day, int year);
// Day of the week 0 for Sunday to 6 for Saturday. Day numbers outside the years 1 to 9999 are clamped.
void UndoJulian(long dayNumber, int& month, int& day, int& year, int& dayOfWeek);
void UndoJulian(long dayNumber, int& month, int& day, int& year);

TDateTime TGetDate();
TDateTime TGetTime();
TDateTime TGetTime(int hour, int minute, int second);
// The current hour and minute with the given second and fraction of a second in 1/100000.
TDateTime TGetTimeCurHourMin(int second, int fraction);

TDateTime GetTimePart(TDateTime value);
TDateTime GetTimePartSec(TDateTime value);
// The date alone, its year through GoodDate; 0 for a value that is not finite.
TDateTime GetDatePart(TDateTime value);
TDateTime GetTimePartMinus1Min(TDateTime value);
TDateTime GetDatePartMinus1Min(TDateTime value);
int GetJTimeFromTDateTime(TDateTime value);
int GetHourFromTDateTime(TDateTime value);
TDateTime GetTimeToHour_Start(TDateTime value);
TDateTime GetTimeToHour_End(TDateTime value);
TDateTime ConvertJulianJTimeToTDateTime(int dayNumber, int minuteOfDay);
TDateTime ConvertJTimeToTDateTime(int minuteOfDay);

// Zone index 0-24 adds 12 - index hours; then a US-style daylight-saving hour (second Sunday of March
// from 02:00 to the first Sunday of November before 01:00 standard time) for every zone.
TDateTime ConvertToLocalTime(TDateTime value, int zone);

// Years below 80 + 2000, 80-99 + 1900; months outside 1-12 are clamped. A day outside 1-31 gives 0.
int DayOfYear(int month, int day, int year);
int DaysInMonth(int month, int year);

// "0930", "7:", ":15", "45", "h:m"; hours clamped to 0-99 and minutes to 0-59.
int TimeToMinutes(const char* text);
// "hh:mm:ss" as a time of day; unreadable or out-of-range fields count as 0.
TDateTime TimeFromString(const char* text);

// Building blocks shared with the date texts and the settings unit's conversions.
// A value's calendar fields, decoded to the nearest millisecond.
struct DateTimeParts {
    int year, month, day, hour, minute, second, msec;
};
DateTimeParts PartsOf(TDateTime value);
// The day number of a date, a day past the month's end rolling into the next month.
int DayNumberOf(int year, int month, int day);
// A time of day from its fields; any field out of range (hour 0-23, minute and second 0-59,
// millisecond 0-999) counts as 0.
TDateTime TimeOfDay(int hour, int minute, int second, int msec);
