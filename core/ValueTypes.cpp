#include "ValueTypes.h"

#include <cmath>
#include <mutex>

namespace vorn {

namespace {

constexpr qint64 kMsPerDay = 86400000;

QDate epoch()
{
    return QDate(1899, 12, 30);
}

} // namespace

QDateTime toQDateTime(double days)
{
    if (!std::isfinite(days))
        return {};
    double whole = std::trunc(days);
    qint64 ms = qint64(std::llround(std::fabs(days - whole) * double(kMsPerDay)));
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        whole += days < 0 ? -1 : 1;
    }
    const QDate date = epoch().addDays(qint64(whole));
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::LocalTime);
}

double fromQDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return 0;
    const QDateTime local = dt.timeSpec() == Qt::LocalTime ? dt : dt.toLocalTime();
    const double date = fromQDate(local.date());
    const double time = fromQTime(local.time());
    return date >= 0 ? date + time : date - time;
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
    return d.isValid() ? double(epoch().daysTo(d)) : 0;
}

double fromQTime(const QTime& t)
{
    return t.isValid() ? double(t.msecsSinceStartOfDay()) / double(kMsPerDay) : 0;
}

double nowDays()
{
    return fromQDateTime(QDateTime::currentDateTime());
}

void registerValueTypes()
{
    static std::once_flag once;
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
