#pragma once
// Short narrow texts of dates and times: the current date and time in several layouts, dates in a date
// order (1 m/d/y with '/', 2 d-m-y with '-', any other y-m-d with '-'), day numbers written out with
// month and weekday names, 24- and 12-hour times, durations and ordinal days.
//
// Every result is static storage that a later call overwrites; copy what you keep. The current-time
// texts share FGetTime's buffer and the current-date texts FGetDate's; the written-out dates share one
// buffer; ring A (FormDate, FormDate3, FormDate4, every FormTime), ring B (FormDate2, FormDate2A) and
// ring C (FormSmallDate) hold ten results each, so a result stays valid for the next nine calls of its
// ring. Texts are cut, never overflowed, when arguments are out of range. Not for a worker thread.
#include "util/DateTime.h"

extern const char* const ShortDaysOfWeek[7];
extern const char* const MonthNames[12];
extern const char* const ShortMonth[12];

char* FGetTime2();
char* FGetTime3();
char* FGetTime4();
// As FGetTime4(), and "hh:mm:ss" into `out`, which holds at least 9 bytes.
char* FGetTime4(char* out);
char* FGetTimeDate();
char* FGetDate2();
char* FGetDate3();
char* FGetDate4();
char* FGetDate5();
// The current date in the user's date order, four-digit year.
char* FGetDateForm();

char* FormDate(int order, int month, int day, int year);
char* FormDate3(int order, int month, int day, int year);
char* FormDate2(int order, int month, int day, int year);
char* FormDate2A(int order, int month, int day, int year);
char* FormDate4(int order, int month, int day);
char* FormSmallDate(int order, int month, int day);
// The order's pattern: 1 "mm/dd/yy", 2 "dd-mm-yy", any other "yy-mm-dd", as FormDate writes them.
const char* FormatOfDate(int order);
char* SQLDate(TDateTime value);
char* FormDateFromJul(int order, TDateTime value);
char* FormDateJul(int order, long dayNumber);
char* FormDateJul2(int order, long dayNumber);
char* FormDateJul2A(int order, long dayNumber);

char* MakeDate(long dayNumber);
char* MakeDateMonth(long dayNumber);
char* MakeDateFull(long dayNumber);
char* MakeDateFull(TDateTime value);
char* MakeDateWithDOW(int dayNumber, int order);
char* MakeDateWithDOW3(int dayNumber, int hour, int minute);
// One day: both times and the weekday; two days: the second date without year and weekday.
char* MakeDateWithDOW2(int dayNumber, int hour, int minute, int dayNumber2, int hour2, int minute2);
char* MakeDatePoint(TDateTime value);

// The 12-hour clock: hour 0 shows as 12, 13-23 as 1-11; "AM" below 12, else "PM".
int TwelveHourClock(int hour);
const char* AmPm(int hour);

// `twelveHour` chooses "hh:mm AM"/"PM" with 12 for hours 0 and 12.
char* FormTime(int hour, int minute, int second);
char* FormTime(int hour, int minute);
char* FormTime2(bool twelveHour, int hour, int minute, int second);
char* FormTime2(bool twelveHour, int hour, int minute, int second, int msec);
char* FormTime2(bool twelveHour, TDateTime value);
char* FormTime2H(bool twelveHour, TDateTime value, int hundredths);
char* FormTime2(bool twelveHour, int hour, int minute);
char* FormTime3(bool twelveHour, int hour, int minute, int second);
char* FormTime3(bool twelveHour, int hour, int minute);
char* FormTimeH(TDateTime value, int hundredths);
// Milliseconds written with four digits ("13:07:09.0456").
char* FormTime_ms(TDateTime value);

char* DayWithEnding(int day);
// "1 Min", "60 Mins", "2 Hours", "1.0 Hour", "2.1 Hours".
char* MinutesToString(int minutes);
