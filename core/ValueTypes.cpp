/*
 * Converts between day numbers and Qt's date and time types, and teaches QMetaType the same
 * conversions. Splitting and joining is left to the day-number helpers; the date-only and
 * time-only readers go through toQDateTime, so both see the same rounding. The registered
 * converters reuse these functions, so QVariant conversions agree with direct calls.
 */
#include "ValueTypes.h"

#include "DayNumber.h"

#include <mutex>

namespace vorn {

QDateTime toQDateTime(double days)
{
    const auto t = splitDayNumber(days);
    if (!t)
        return {};
    // For example, 1.25 is day 1 with 21600000 ms, which is 1899-12-31 06:00.
    return QDateTime(dateOfDay(t->day), QTime::fromMSecsSinceStartOfDay(t->msOfDay), Qt::LocalTime);
}

double fromQDateTime(const QDateTime& dt)
{
    // Zero is also midnight of 1899-12-30, so an invalid value can't be told from that moment
    // afterwards.
    if (!dt.isValid())
        return 0;
    // A day number carries no time zone, so other time specs are turned into local clock time
    // first.
    const QDateTime local = dt.timeSpec() == Qt::LocalTime ? dt : dt.toLocalTime();
    return joinDayNumber(dayOfDate(local.date()), local.time().msecsSinceStartOfDay());
}

QDate toQDate(double days)
{
    return toQDateTime(days).date();
}

QTime toQTime(double days)
{
    return toQDateTime(days).time();
}

double fromQDate(const QDate& d)
{
    return double(dayOfDate(d));
}

double fromQTime(const QTime& t)
{
    // Day 0 leaves only the fraction: 06:00 gives 0.25. An invalid time gives 0, the same as
    // midnight.
    return t.isValid() ? joinDayNumber(0, t.msecsSinceStartOfDay()) : 0;
}

double nowDays()
{
    return fromQDateTime(QDateTime::currentDateTime());
}

void registerValueTypes()
{
    static std::once_flag once;
    // QMetaType refuses a second converter for the same pair of types with a warning, hence the
    // single run.
    std::call_once(once, [] {
        QMetaType::registerConverter<TDateTime, double>([](TDateTime v) { return v.value; });
        QMetaType::registerConverter<double, TDateTime>([](double v) { return TDateTime(v); });
        QMetaType::registerConverter<TDate, double>([](TDate v) { return v.value; });
        QMetaType::registerConverter<double, TDate>([](double v) { return TDate(v); });
        QMetaType::registerConverter<TTime, double>([](TTime v) { return v.value; });
        QMetaType::registerConverter<double, TTime>([](double v) { return TTime(v); });
        QMetaType::registerConverter<TColor, qint32>([](TColor v) { return v.value; });
        QMetaType::registerConverter<qint32, TColor>([](qint32 v) { return TColor(v); });
        QMetaType::registerConverter<TDateTime, QDateTime>([](TDateTime v) { return toQDateTime(v.value); });
        QMetaType::registerConverter<QDateTime, TDateTime>([](const QDateTime& v) { return TDateTime(fromQDateTime(v)); });
        QMetaType::registerConverter<TDate, QDate>([](TDate v) { return toQDate(v.value); });
        QMetaType::registerConverter<QDate, TDate>([](const QDate& v) { return TDate(fromQDate(v)); });
        QMetaType::registerConverter<TTime, QTime>([](TTime v) { return toQTime(v.value); });
        QMetaType::registerConverter<QTime, TTime>([](const QTime& v) { return TTime(fromQTime(v)); });
    });
}

} // namespace vorn
