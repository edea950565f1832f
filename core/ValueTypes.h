#pragma once

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QTime>

// Value kinds the formats tell apart by type name. TDateTime, TDate and TTime hold days since
// 1899-12-30 with the time of day as the fraction; TColor holds 0x00BBGGRR.

struct TDateTime {
    double value = 0;
    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : value(v) {}
    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.value == b.value; }
};

struct TDate {
    double value = 0;
    constexpr TDate() = default;
    constexpr explicit TDate(double v) : value(v) {}
    friend constexpr bool operator==(TDate a, TDate b) { return a.value == b.value; }
};

struct TTime {
    double value = 0;
    constexpr TTime() = default;
    constexpr explicit TTime(double v) : value(v) {}
    friend constexpr bool operator==(TTime a, TTime b) { return a.value == b.value; }
};

struct TColor {
    qint32 value = 0;
    constexpr TColor() = default;
    constexpr explicit TColor(qint32 v) : value(v) {}
    friend constexpr bool operator==(TColor a, TColor b) { return a.value == b.value; }
};

Q_DECLARE_METATYPE(TDateTime)
Q_DECLARE_METATYPE(TDate)
Q_DECLARE_METATYPE(TTime)
Q_DECLARE_METATYPE(TColor)

namespace vorn {

// Registers the value types' converters (to and from double, qint32, QDateTime, QDate, QTime)
// with QMetaType; the QColor converters are in rtl/ColorConvert.h. Idempotent and thread-safe.
void registerValueTypes();

// Days since 1899-12-30 <-> local date and time, by the day-number rule of core/DayNumber.h:
// rounded to the millisecond first, a negative value counting days back from the epoch with the
// fraction still the time of day (-1.25 is 1899-12-29 06:00). No date gives an invalid QDateTime.
QDateTime toQDateTime(double days);
double fromQDateTime(const QDateTime& dt);
QDate toQDate(double days);
QTime toQTime(double days);
double fromQDate(const QDate& d);
double fromQTime(const QTime& t);

inline QDateTime toQDateTime(TDateTime v) { return toQDateTime(v.value); }
inline TDateTime toTDateTime(const QDateTime& dt) { return TDateTime(fromQDateTime(dt)); }

// The current local date and time as days since 1899-12-30.
double nowDays();

} // namespace vorn
