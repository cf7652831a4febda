#pragma once
// The settings unit's conversions between minutes of the day (JMinute), day numbers (JDay), TDateTime,
// separate numbers and texts. Date texts follow Setup.DateFormat at each call: 1 month/day/year, 2
// day-month-year, any other value year-month-day; years are four digits through GoodDate.
//
// Text functions come in twins: the A function writes narrow text into its kind's narrow buffer (one for
// times, one for dates) and returns it; the U twin calls it and returns the same text widened in its
// kind's wide buffer, so a U call overwrites the narrow buffer too. Not for use from two threads.
//
// Nothing throws: time parts out of range count as 0 (an hour of 24 included), and a day its month does
// not have rolls into the next month.
#include "util/DateTime.h"

#include <QString>
#include <string>

const char* ConvertJMinuteToStrA(int minuteOfDay); // "12:34:00 PM"; outside 0..1439 as midnight
const char16_t* ConvertJMinuteToStrU(int minuteOfDay);
const char* ConvertJMinuteToMinuteStrA(int minuteOfDay); // "12:34 PM"
const char16_t* ConvertJMinuteToMinuteStrU(int minuteOfDay);
const char* ConvertJMinuteTo24ClockStrA(int minuteOfDay); // "13:04"
const char16_t* ConvertJMinuteTo24ClockStrU(int minuteOfDay);
const char* ConvertTimesToStrA(int hours, int minutes, int seconds); // "1:04:05 PM", no range check
const char16_t* ConvertTimesToStrU(int hours, int minutes, int seconds);

// "h:m" with "AM" or "PM" (looked for in that order, case counts) to a minute of the day; 0 without
// either. A 24-hour text therefore reads as 0.
int ConvertStrToJMinuteA(const std::string& text);
int ConvertStrToJMinuteU(const QString& text);

TDateTime ConvertJMinuteToTTime(int minuteOfDay);
TDateTime ConvertHourMinuteToTTime(int hours, int minutes);
TDateTime ConvertHourMinuteSecMSecToTTime(int hours, int minutes, int seconds, int msec);

const char* ConvertTTimeToHHMMStrA(TDateTime value);
const char16_t* ConvertTTimeToHHMMStrU(TDateTime value);
const char* ConvertTTimeToHHMMSSStrA(TDateTime value);
const char16_t* ConvertTTimeToHHMMSSStrU(TDateTime value);
// Hundredths of a second, truncated: "13:07:09.45".
const char* ConvertTTimeToHHMMSSMSStrA(TDateTime value);
const char16_t* ConvertTTimeToHHMMSSMSStrU(TDateTime value);
int ConvertTTimeToJMinute(TDateTime value);
void ConvertTTimeToTimes(TDateTime value, int& hours, int& minutes, int& seconds);
int ConvertTTimeToMSec(TDateTime value);

// Plain ("3/5/2022") and padded ("03/05/2022") date texts in the user's order.
const char* ConvertJDayToStrA(int dayNumber);
const char16_t* ConvertJDayToStrU(int dayNumber);
const char* ConvertJDayToStr2A(int dayNumber);
const char16_t* ConvertJDayToStr2U(int dayNumber);
const char* ConvertTDateToStrA(TDateTime value);
const char16_t* ConvertTDateToStrU(TDateTime value);
const char* ConvertTDateToStr2A(TDateTime value);
const char16_t* ConvertTDateToStr2U(TDateTime value);
// Always month/day/year, whatever the user's order.
const char* ConvertTDateToStrFormat1A(TDateTime value);
const char16_t* ConvertTDateToStrFormat1U(TDateTime value);

// Month, day and the year modulo 100.
void ConvertTDateToMonthDayYear(TDateTime value, int& month, int& day, int& year);
int ConvertTDateToJDay(TDateTime value);
// Years outside 1980-2079 move by the two-digit rule (1975 becomes 2075).
TDateTime ConvertJDayToTDate(int dayNumber);
TDateTime ConvertMonthDayToTDate(int month, int day); // in the year 2000
// A month of 0 or above 12, or a day of 0 or above 31, becomes 1.
TDateTime ConvertMonthDayYearToTDate(int month, int day, int year);
TDateTime ConvertMonthDayYearHourMinuteToTDateTime(int month, int day, int year, int hours, int minutes);
