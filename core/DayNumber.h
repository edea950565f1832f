#pragma once

#include <QDate>
#include <QtGlobal>

#include <optional>

namespace vorn {

// Day numbers: days since 1899-12-30 with the time of day as the fraction, the value of TDateTime,
// TDate and TTime. A negative value counts whole days back from 1899-12-30 and its fraction is
// still the time of day: -1.25 is 1899-12-29 06:00 (and -0.25 is 1899-12-30 06:00).
//
// One rule for every layer: a day number is rounded to the millisecond first and only then split
// into the day and the time of day, so a value 0.4 ms before midnight is midnight of the next day
// in every text and value made from it.

inline constexpr qint64 kMsPerDay = 86'400'000;
// 1970-01-01 as a day number.
inline constexpr qint64 kUnixEpochDay = 25'569;
// The largest magnitude handled (about the year 2,700,000); beyond it, and for NaN and the
// infinities, a day number is no date.
inline constexpr double kMaxDayNumber = 1e9;

struct DayAndTime {
    qint64 day = 0;  // whole days since 1899-12-30, negative before it
    int msOfDay = 0; // 0 to kMsPerDay - 1
    friend constexpr bool operator==(DayAndTime, DayAndTime) = default;
};

// The day and the time of day of a day number, rounded to the millisecond; nothing when it is no date.
std::optional<DayAndTime> splitDayNumber(double days);

// The day number of a day and a time of day (0 to kMsPerDay - 1).
double joinDayNumber(qint64 day, qint64 msOfDay);
inline double joinDayNumber(DayAndTime t) { return joinDayNumber(t.day, t.msOfDay); }

// Milliseconds since 1899-12-30 00:00 on a straight time line (negative before it) <-> day number:
// -18 hours is -1.25. msSinceDayZero rounds as splitDayNumber does; nothing when it is no date.
double dayNumberFromMs(qint64 msSinceDayZero);
std::optional<qint64> msSinceDayZero(double days);

// Milliseconds since 1970-01-01 00:00 (of whatever clock, UTC or local) as a day number.
inline double dayNumberFromUnixMs(qint64 unixMs) { return dayNumberFromMs(unixMs + kUnixEpochDay * kMsPerDay); }

// Day <-> calendar date; an invalid date is day 0.
QDate dateOfDay(qint64 day);
qint64 dayOfDate(const QDate& date);

} // namespace vorn
