/*
 * Converts between a day count from 1899-12-30 and calendar fields, leaving the calendar
 * arithmetic to QDate. encode builds a value, datePart and timePart split it, decode turns that
 * split back into fields, and the QDateTime conversions go through encode and decode. A negative
 * value keeps its time of day as distance from zero, which is why timePart takes the absolute
 * fraction.
 */
#include "DateTime.h"

#include <climits>
#include <cmath>

namespace {

constexpr qint64 MsecPerDay = 86400000;

QDate epoch()
{
    return QDate(1899, 12, 30);
}

} // namespace

TDateTime TDateTime::encode(int year, int month, int day, int hour, int minute, int second, int msec)
{
    // The time is added for dates on or after the epoch and subtracted before it. For example,
    // 1899-12-29 06:00 gives days -1 and time 0.25, so -1.25; datePart truncates that to -1, and
    // timePart gives |-1.25 - (-1)| = 0.25.
    const double days = double(epoch().daysTo(QDate(year, month, day)));
    const double time
        = double(((qint64(hour) * 60 + minute) * 60 + second) * 1000 + msec) / double(MsecPerDay);
    return TDateTime(days < 0 ? days - time : days + time);
}

TDateTime TDateTime::fromQDateTime(const QDateTime& when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    return encode(
        date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec());
}

int TDateTime::datePart() const
{
    // NaN and infinity hold no day; beyond the int range the day is clamped to it.
    if (!std::isfinite(m_days))
        return 0;
    if (m_days >= double(INT_MAX))
        return INT_MAX;
    if (m_days <= double(INT_MIN))
        return INT_MIN;
    return int(std::trunc(m_days));
}

double TDateTime::timePart() const
{
    if (!std::isfinite(m_days))
        return 0.0;
    return std::fabs(m_days - std::trunc(m_days));
}

void TDateTime::decode(int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec) const
{
    QDate date = epoch().addDays(datePart());
    // The fraction is rounded, not truncated, so a value stored as 0.99999999 (86399999.9 ms)
    // becomes 86400000 and carries into the next day below.
    qint64 ms = std::llround(timePart() * double(MsecPerDay));
    if (ms >= MsecPerDay) {
        // Rounding reached midnight: that is the start of the next calendar day.
        ms -= MsecPerDay;
        date = date.addDays(1);
    }
    year = date.year();
    month = date.month();
    day = date.day();
    // After the carry, ms is below 86400000, so hour stays within 0-23.
    hour = int(ms / 3600000);
    minute = int(ms / 60000 % 60);
    second = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

QDateTime TDateTime::toQDateTime() const
{
    int year, month, day, hour, minute, second, msec;
    decode(year, month, day, hour, minute, second, msec);
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec));
}
