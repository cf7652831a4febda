#pragma once
// A point in local time as days since 1899-12-30, the fraction of a day being the time of day.
#include <QDateTime>

class TDateTime {
public:
    TDateTime() = default;
    explicit TDateTime(double days)
        : m_days(days)
    {
    }

    // Builds a value from calendar fields; a date before 1899-12-30 counts its time of day
    // away from zero, so the fraction always stays the time of day.
    static TDateTime encode(
        int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);
    static TDateTime fromQDateTime(const QDateTime& when);

    double val() const { return m_days; }
    // Splits the value into calendar fields, rounded to the nearest millisecond; NaN and infinity
    // split as 0 (1899-12-30 00:00).
    void decode(int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec) const;
    QDateTime toQDateTime() const;

    // Whole days (clamped to the int range) and time of day of the value; both 0 when it is not finite.
    int datePart() const;
    double timePart() const;

    TDateTime operator+(double days) const { return TDateTime(m_days + days); }
    TDateTime operator-(double days) const { return TDateTime(m_days - days); }
    double operator-(const TDateTime& other) const { return m_days - other.m_days; }
    auto operator<=>(const TDateTime& other) const = default;

private:
    double m_days = 0.0;
};
