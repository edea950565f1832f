#include "DayNumber.h"

#include <cmath>

namespace vorn {

namespace {

QDate dayZero()
{
    return QDate(1899, 12, 30);
}

// Floor division: the day that holds the millisecond, also before day zero.
qint64 floorDay(qint64 ms)
{
    const qint64 day = ms / kMsPerDay;
    return ms % kMsPerDay < 0 ? day - 1 : day;
}

} // namespace

std::optional<DayAndTime> splitDayNumber(double days)
{
    if (!std::isfinite(days) || std::fabs(days) > kMaxDayNumber)
        return std::nullopt;
    // The whole value in milliseconds first: the sign stays with the day, the rest is the time of day.
    const qint64 ms = std::llround(days * double(kMsPerDay));
    return DayAndTime{ms / kMsPerDay, int(std::abs(ms % kMsPerDay))};
}

double joinDayNumber(qint64 day, qint64 msOfDay)
{
    const double time = double(msOfDay) / double(kMsPerDay);
    return day >= 0 ? double(day) + time : double(day) - time;
}

double dayNumberFromMs(qint64 ms)
{
    const qint64 day = floorDay(ms);
    return joinDayNumber(day, ms - day * kMsPerDay);
}

std::optional<qint64> msSinceDayZero(double days)
{
    const auto t = splitDayNumber(days);
    if (!t)
        return std::nullopt;
    return t->day * kMsPerDay + t->msOfDay;
}

QDate dateOfDay(qint64 day)
{
    return dayZero().addDays(day);
}

qint64 dayOfDate(const QDate& date)
{
    return date.isValid() ? dayZero().daysTo(date) : 0;
}

} // namespace vorn
