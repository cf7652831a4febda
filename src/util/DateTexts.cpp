/*
 * Formats the current clock, and given dates and times, into C strings held in module storage, so
 * a caller must copy a result it keeps past later calls. The FGet* functions overwrite the shared
 * clock buffers on every call. The Form* functions take slots from three rings of ten, so results
 * of one ring stay valid for ten calls. The Make* functions and DayWithEnding/MinutesToString each
 * reuse one fixed buffer. None of this storage is locked.
 */
#include "DateTexts.h"

#include "util/DayNumbers.h"
#include "util/FileUtil.h"
#include "util/Formats.h"
#include "util/Util.h"

#include <cstdio>

const char* const ShortDaysOfWeek[7] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
const char* const MonthNames[12] = { "January", "February", "March", "April", "May", "June", "July", "August",
    "September", "October", "November", "December" };
const char* const ShortMonth[12]
    = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

namespace {

// The eleventh take from a ring reuses its first slot.
constexpr int RingSize = 10;
constexpr int RingEntry = 64;

struct Ring {
    char text[RingSize][RingEntry];
    int next = 0;
    char* take()
    {
        char* out = text[next];
        next = (next + 1) % RingSize;
        return out;
    }
};

// Ring A serves FormDate, FormDate3, FormDate4 and FormTime*; ring B serves FormDate2 and
// FormDate2A; ring C serves FormSmallDate.
Ring g_ringA;
Ring g_ringB;
Ring g_ringC;
char g_written[128];
char g_ending[32];
char g_minutes[48];

struct Now {
    int year, month, day, hour, minute, second, hundredths;
};

// Hundredths truncate the milliseconds: 987 ms gives 98.
Now now()
{
    const QDateTime at = CurrentLocalDateTime();
    return { at.date().year(), at.date().month(), at.date().day(), at.time().hour(), at.time().minute(),
        at.time().second(), at.time().msec() / 10 };
}

const char* name(const char* const* table, int count, int index)
{
    // An out-of-range index yields empty text instead of reading outside the table.
    return index >= 0 && index < count ? table[index] : "";
}

} // namespace

int TwelveHourClock(int hour)
{
    // 0 gives 12, 12 stays 12, 13 gives 1.
    return hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
}

const char* AmPm(int hour)
{
    return hour < 12 ? "AM" : "PM";
}

char* FGetTime2()
{
    const Now n = now();
    // The literal trailing 0 turns hundredths into thousandths, for example "12:34:56.780".
    std::snprintf(
        ClockTimeBuffer(), ClockTextSize, "%02i:%02i:%02i.%02i0", n.hour, n.minute, n.second, n.hundredths);
    return ClockTimeBuffer();
}

char* FGetTime3()
{
    const Now n = now();
    std::snprintf(ClockTimeBuffer(), ClockTextSize, "%02i:%02i", n.hour, n.minute);
    return ClockTimeBuffer();
}

char* FGetTime4()
{
    const Now n = now();
    std::snprintf(ClockTimeBuffer(), ClockTextSize, "%02i%02i%02i", n.hour, n.minute, n.second);
    return ClockTimeBuffer();
}

char* FGetTime4(char* out)
{
    const Now n = now();
    // `out` must hold 9 bytes for "HH:MM:SS"; the return value is the unseparated form in the
    // clock buffer.
    std::snprintf(out, 9, "%02i:%02i:%02i", n.hour, n.minute, n.second);
    std::snprintf(ClockTimeBuffer(), ClockTextSize, "%02i%02i%02i", n.hour, n.minute, n.second);
    return ClockTimeBuffer();
}

char* FGetTimeDate()
{
    const Now n = now();
    std::snprintf(ClockDateBuffer(), ClockTextSize, "%04i-%02i-%02i at %02i%02i", GoodDate(n.year), n.month,
        n.day, n.hour, n.minute);
    return ClockDateBuffer();
}

char* FGetDate2()
{
    const Now n = now();
    std::snprintf(ClockDateBuffer(), ClockTextSize, "%02i%02i%04i", n.month, n.day, GoodDate(n.year));
    return ClockDateBuffer();
}

char* FGetDate3()
{
    const Now n = now();
    std::snprintf(ClockDateBuffer(), ClockTextSize, "%04i/%02i/%02i", GoodDate(n.year), n.month, n.day);
    return ClockDateBuffer();
}

char* FGetDate4()
{
    const Now n = now();
    std::snprintf(ClockDateBuffer(), ClockTextSize, "%04i-%02i-%02i", GoodDate(n.year), n.month, n.day);
    return ClockDateBuffer();
}

char* FGetDate5()
{
    const Now n = now();
    std::snprintf(ClockDateBuffer(), ClockTextSize, "%02i/%02i/%04i", n.month, n.day, n.year);
    return ClockDateBuffer();
}

char* FGetDateForm()
{
    const Now n = now();
    // DateFormat 1 gives MM/DD/YYYY, 2 gives DD-MM-YYYY, and any other value gives YYYY-MM-DD.
    const int order = CurrentFormatSelectors().DateFormat;
    const int year = GoodDate(n.year);
    if (order == 1)
        std::snprintf(ClockDateBuffer(), ClockTextSize, "%02i/%02i/%04i", n.month, n.day, year);
    else if (order == 2)
        std::snprintf(ClockDateBuffer(), ClockTextSize, "%02i-%02i-%04i", n.day, n.month, year);
    else
        std::snprintf(ClockDateBuffer(), ClockTextSize, "%04i-%02i-%02i", year, n.month, n.day);
    return ClockDateBuffer();
}

namespace {

// One date in an order: `slashed` for order 1, `dashed` for order 2, `yearFirst` for the others.
char* ordered(char* out, int order, const char* slashed, const char* dashed, const char* yearFirst, int month,
    int day, int year)
{
    // Each pattern gets its arguments in the order its branch writes them: month, day, year for
    // order 1; day, month, year for order 2; year, month, day otherwise.
    if (order == 1)
        std::snprintf(out, RingEntry, slashed, month, day, year);
    else if (order == 2)
        std::snprintf(out, RingEntry, dashed, day, month, year);
    else
        std::snprintf(out, RingEntry, yearFirst, year, month, day);
    return out;
}

} // namespace

char* FormDate(int order, int month, int day, int year)
{
    // Two-digit year: March 7, 2024 gives "03/07/24" for order 1 and "24-03-07" for order 3.
    return ordered(
        g_ringA.take(), order, "%02i/%02i/%02i", "%02i-%02i-%02i", "%02i-%02i-%02i", month, day, year % 100);
}

char* FormDate3(int order, int month, int day, int year)
{
    // Six digits without separators: MMDDYY, DDMMYY or YYMMDD by order.
    return ordered(
        g_ringA.take(), order, "%02i%02i%02i", "%02i%02i%02i", "%02i%02i%02i", month, day, year % 100);
}

char* FormDate2(int order, int month, int day, int year)
{
    // Four-digit year through GoodDate; for order 2, "07-03-2024".
    return ordered(g_ringB.take(), order, "%02i/%02i/%04i", "%02i-%02i-%04i", "%04i-%02i-%02i", month, day,
        GoodDate(year));
}

char* FormDate2A(int order, int month, int day, int year)
{
    // Month and day are unpadded: "3/7/2024" for order 1.
    return ordered(
        g_ringB.take(), order, "%i/%i/%04i", "%i-%i-%04i", "%04i-%i-%i", month, day, GoodDate(year));
}

namespace {
char* monthDay(char* out, int order, int month, int day)
{
    if (order == 1)
        std::snprintf(out, RingEntry, "%02i/%02i", month, day);
    else if (order == 2)
        std::snprintf(out, RingEntry, "%02i-%02i", day, month);
    else
        std::snprintf(out, RingEntry, "%02i-%02i", month, day);
    return out;
}
} // namespace

char* FormDate4(int order, int month, int day)
{
    return monthDay(g_ringA.take(), order, month, day);
}

char* FormSmallDate(int order, int month, int day)
{
    // Ring C keeps these results apart from FormDate4 and the time functions, which share ring A.
    return monthDay(g_ringC.take(), order, month, day);
}

const char* FormatOfDate(int order)
{
    // The patterns follow what FormDate writes for each order, year-month-day for any order but 1 and 2.
    return order == 1 ? "mm/dd/yy" : order == 2 ? "dd-mm-yy" : "yy-mm-dd";
}

char* SQLDate(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    // Order 3 gives year-month-day, for example "2024-03-07".
    return FormDate2(3, p.month, p.day, GoodDate(p.year));
}

char* FormDateFromJul(int order, TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    return FormDate(order, p.month, p.day, GoodDate(p.year));
}

char* FormDateJul(int order, long dayNumber)
{
    int m, d, y;
    UndoJulian(dayNumber, m, d, y);
    return FormDate(order, m, d, y);
}

char* FormDateJul2(int order, long dayNumber)
{
    int m, d, y;
    UndoJulian(dayNumber, m, d, y);
    return FormDate2(order, m, d, y);
}

char* FormDateJul2A(int order, long dayNumber)
{
    int m, d, y;
    UndoJulian(dayNumber, m, d, y);
    return FormDate2A(order, m, d, y);
}

char* MakeDate(long dayNumber)
{
    int m, d, y, w;
    UndoJulian(dayNumber, m, d, y, w);
    // The month is padded to width two with a space: "Mar  7, 2024 Thu".
    std::snprintf(
        g_written, sizeof g_written, "%s %2i, %i %s", name(ShortMonth, 12, m - 1), d, y, ShortDaysOfWeek[w]);
    return g_written;
}

char* MakeDateMonth(long dayNumber)
{
    int m, d, y;
    UndoJulian(dayNumber, m, d, y);
    // Month and year only: "Mar, 2024".
    std::snprintf(g_written, sizeof g_written, "%s, %i", name(ShortMonth, 12, m - 1), y);
    return g_written;
}

char* MakeDateFull(long dayNumber)
{
    int m, d, y, w;
    UndoJulian(dayNumber, m, d, y, w);
    std::snprintf(
        g_written, sizeof g_written, "%s %2i, %i %s", name(MonthNames, 12, m - 1), d, y, ShortDaysOfWeek[w]);
    return g_written;
}

char* MakeDateFull(TDateTime value)
{
    return MakeDateFull(long(value.datePart()));
}

char* MakeDateWithDOW(int dayNumber, int order)
{
    int m, d, y, w;
    UndoJulian(dayNumber, m, d, y, w);
    // The FormDate2 result from ring B is copied into g_written: "2024-03-07 - Thu".
    std::snprintf(g_written, sizeof g_written, "%s - %s", FormDate2(order, m, d, y), ShortDaysOfWeek[w]);
    return g_written;
}

char* MakeDateWithDOW3(int dayNumber, int hour, int minute)
{
    int m, d, y, w;
    UndoJulian(dayNumber, m, d, y, w);
    std::snprintf(g_written, sizeof g_written, "%04i-%02i-%02i @ %02i:%02i (%s)", y, m, d, hour, minute,
        ShortDaysOfWeek[w]);
    return g_written;
}

char* MakeDateWithDOW2(int dayNumber, int hour, int minute, int dayNumber2, int hour2, int minute2)
{
    int m, d, y, w;
    UndoJulian(dayNumber, m, d, y, w);
    // The same day gives one date with two times. Otherwise the second date drops the year and
    // weekday: "2024-03-07 @ 22:00 to 03-08 @ 02:00".
    if (dayNumber == dayNumber2) {
        std::snprintf(g_written, sizeof g_written, "%04i-%02i-%02i @ %02i:%02i to %02i:%02i (%s)", y, m, d,
            hour, minute, hour2, minute2, ShortDaysOfWeek[w]);
    } else {
        int m2, d2, y2;
        UndoJulian(dayNumber2, m2, d2, y2);
        std::snprintf(g_written, sizeof g_written, "%04i-%02i-%02i @ %02i:%02i to %02i-%02i @ %02i:%02i", y,
            m, d, hour, minute, m2, d2, hour2, minute2);
    }
    return g_written;
}

char* MakeDatePoint(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    // The date follows the current DateFormat order, for example "03/07/2024 on 14:05".
    std::snprintf(g_written, sizeof g_written, "%s on %02i:%02i",
        FormDate2(CurrentFormatSelectors().DateFormat, p.month, p.day, p.year), p.hour, p.minute);
    return g_written;
}

char* FormTime(int hour, int minute, int second)
{
    return FormTime2(true, hour, minute, second);
}

char* FormTime(int hour, int minute)
{
    return FormTime2(true, hour, minute);
}

char* FormTime2(bool twelveHour, int hour, int minute, int second)
{
    char* out = g_ringA.take();
    // Hour 0, 5 minutes, 9 seconds gives "12:05:09 AM"; hour 13 gives "01:05:09 PM".
    if (twelveHour)
        std::snprintf(out, RingEntry, "%02i:%02i:%02i %s", TwelveHourClock(hour), minute, second, AmPm(hour));
    else
        std::snprintf(out, RingEntry, "%02i:%02i:%02i", hour, minute, second);
    return out;
}

char* FormTime2(bool twelveHour, int hour, int minute, int second, int msec)
{
    char* out = g_ringA.take();
    if (twelveHour)
        std::snprintf(out, RingEntry, "%02i:%02i:%02i.%03i %s", TwelveHourClock(hour), minute, second, msec,
            AmPm(hour));
    else
        std::snprintf(out, RingEntry, "%02i:%02i:%02i.%03i", hour, minute, second, msec);
    return out;
}

char* FormTime2(bool twelveHour, TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    return FormTime2(twelveHour, p.hour, p.minute, p.second);
}

// The hundredths come from the argument, not from `value`.
char* FormTime2H(bool twelveHour, TDateTime value, int hundredths)
{
    const DateTimeParts p = PartsOf(value);
    char* out = g_ringA.take();
    if (twelveHour)
        std::snprintf(out, RingEntry, "%02i:%02i:%02i.%02i %s", TwelveHourClock(p.hour), p.minute, p.second,
            hundredths, AmPm(p.hour));
    else
        std::snprintf(out, RingEntry, "%02i:%02i:%02i.%02i", p.hour, p.minute, p.second, hundredths);
    return out;
}

char* FormTime2(bool twelveHour, int hour, int minute)
{
    char* out = g_ringA.take();
    if (twelveHour)
        std::snprintf(out, RingEntry, "%02i:%02i %s", TwelveHourClock(hour), minute, AmPm(hour));
    else
        std::snprintf(out, RingEntry, "%02i:%02i", hour, minute);
    return out;
}

char* FormTime3(bool twelveHour, int hour, int minute, int second)
{
    char* out = g_ringA.take();
    if (twelveHour)
        std::snprintf(out, RingEntry, "%i:%02i:%02i %s", TwelveHourClock(hour), minute, second, AmPm(hour));
    else
        std::snprintf(out, RingEntry, "%i:%02i:%02i", hour, minute, second);
    return out;
}

char* FormTime3(bool twelveHour, int hour, int minute)
{
    char* out = g_ringA.take();
    if (twelveHour)
        std::snprintf(out, RingEntry, "%i:%02i %s", TwelveHourClock(hour), minute, AmPm(hour));
    else
        std::snprintf(out, RingEntry, "%i:%02i", hour, minute);
    return out;
}

char* FormTimeH(TDateTime value, int hundredths)
{
    return FormTime2H(false, value, hundredths);
}

char* FormTime_ms(TDateTime value)
{
    const DateTimeParts p = PartsOf(value);
    char* out = g_ringA.take();
    // Milliseconds are padded to four digits: 45 ms gives "0045".
    std::snprintf(out, RingEntry, "%02i:%02i:%02i.%04i", p.hour, p.minute, p.second, p.msec);
    return out;
}

char* DayWithEnding(int day)
{
    const char* ending = "th";
    // 11, 12 and 13 are not listed, so they keep "th": 22 gives "22nd", 12 gives "12th".
    if (day == 1 || day == 21 || day == 31)
        ending = "st";
    else if (day == 2 || day == 22)
        ending = "nd";
    else if (day == 3 || day == 23)
        ending = "rd";
    std::snprintf(g_ending, sizeof g_ending, "%i%s", day, ending);
    return g_ending;
}

char* MinutesToString(int minutes)
{
    // Up to 60 minutes stays in minutes ("60 Mins"), whole hours go in hours ("2 Hours"), and
    // anything else rounds to tenths of an hour. 90 gives 15 tenths, so "1.5 Hours"; 61 gives
    // int(10.17 + 0.5) = 10, so "1.0 Hour", singular because tenths is 10.
    if (minutes <= 60) {
        std::snprintf(g_minutes, sizeof g_minutes, "%i Min%s", minutes, minutes == 1 ? "" : "s");
    } else if (minutes % 60 == 0) {
        const int hours = minutes / 60;
        std::snprintf(g_minutes, sizeof g_minutes, "%i Hour%s", hours, hours == 1 ? "" : "s");
    } else {
        const int tenths = int(minutes * 10.0 / 60.0 + 0.5);
        std::snprintf(
            g_minutes, sizeof g_minutes, "%i.%i Hour%s", tenths / 10, tenths % 10, tenths == 10 ? "" : "s");
    }
    return g_minutes;
}
