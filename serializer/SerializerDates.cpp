/*
 * Converts dates and times between text and day numbers, which are doubles built from a day and
 * the milliseconds since midnight. Two helpers read text in the user's format by collecting its
 * digit groups, and the other two functions write and read the fixed JSON layout. The parsers
 * return false on bad input and set value only on success, so a caller may keep a default in it.
 */
#include "serializer/SerializerSupport.h"

#include "core/DayNumber.h"
#include "core/FormatSettings.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace vorn {

namespace serializer_internal {

// ---- dates

QList<int> digitGroups(QStringView text)
{
    // Everything that is not a digit only separates groups, so 12.5.2024 gives 12, 5 and 2024, and
    // a minus sign is lost. A run is cut after nine digits to keep v within int; 1234567890
    // becomes the two groups 123456789 and 0.
    QList<int> groups;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text[i].isDigit()) {
            ++i;
            continue;
        }
        int v = 0;
        qsizetype n = 0;
        while (i < text.size() && text[i].isDigit() && n < 9) {
            v = v * 10 + text[i].digitValue();
            ++i;
            ++n;
        }
        groups.append(v);
    }
    return groups;
}

bool parseDateText(QStringView text, const QString& format, double& value)
{
    // The order of day, month and year as the format gives them.
    QString order;
    for (const QChar c : format) {
        const QChar l = c.toLower();
        // Only the first occurrence of each letter counts, so dd/mm/yyyy reduces to dmy and
        // yyyy-mm-dd to ymd.
        if ((l == u'd' || l == u'm' || l == u'y') && !order.contains(l))
            order.append(l);
    }
    const QList<int> g = digitGroups(text);
    // Exactly three numbers are needed, so text with a time behind the date is refused.
    if (g.size() != 3 || order.size() != 3)
        return false;
    int y = 0, m = 0, d = 0;
    for (int i = 0; i < 3; ++i) {
        if (order[i] == u'y')
            y = g[i] < 100 ? 2000 + g[i] - (g[i] >= 50 ? 100 : 0) : g[i];
        else if (order[i] == u'm')
            m = g[i];
        else
            d = g[i];
    }
    const QDate date(y, m, d);
    if (!date.isValid())
        return false;
    value = double(dayOfDate(date));
    return true;
}

bool parseTimeText(QStringView text, double& value)
{
    const FormatSettings& fs = formatSettings();
    const QList<int> g = digitGroups(text);
    if (g.isEmpty() || g.size() > 4)
        return false;
    int h = g[0];
    // Both the configured marks and plain AM or PM are recognised, in either case. The afternoon
    // mark wins if both are found.
    const bool pm = text.contains(fs.timePMString, Qt::CaseInsensitive) || text.contains(u"PM", Qt::CaseInsensitive);
    const bool am = !pm && (text.contains(fs.timeAMString, Qt::CaseInsensitive) || text.contains(u"AM", Qt::CaseInsensitive));
    if (pm || am) {
        if (h < 1 || h > 12)
            return false;
        // The remainder handles twelve o'clock: 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes
        // 15.
        h = (h % 12) + (pm ? 12 : 0);
    }
    // Parts that were not given read as 0, so 14:30 is 14:30:00.000. QTime then refuses
    // out-of-range parts such as minute 75.
    const QTime t(h, g.value(1), g.value(2), g.value(3));
    if (!t.isValid())
        return false;
    value = joinDayNumber(0, t.msecsSinceStartOfDay());
    return true;
}

} // namespace serializer_internal

using namespace serializer_internal;

// ---- dates

QString DateTimeToJsonDate(double value)
{
    // A value that is no date (NaN, infinite, beyond a billion days) is written as day 0.
    const DayAndTime t = splitDayNumber(value).value_or(DayAndTime{});
    const QDate date = dateOfDay(t.day);
    const QTime time = QTime::fromMSecsSinceStartOfDay(t.msOfDay);
    int y = 0, mo = 0, d = 0;
    date.getDate(&y, &mo, &d);
    // The fast path below has room for exactly four year digits and cannot write a sign, so other
    // years take this slower route, where the year may grow wider.
    if (y < 0 || y > 9999) {
        return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
            .arg(y, 4, 10, QChar(u'0'))
            .arg(mo, 2, 10, QChar(u'0'))
            .arg(d, 2, 10, QChar(u'0'))
            .arg(time.hour(), 2, 10, QChar(u'0'))
            .arg(time.minute(), 2, 10, QChar(u'0'))
            .arg(time.second(), 2, 10, QChar(u'0'))
            .arg(time.msec(), 3, 10, QChar(u'0'));
    }
    // "yyyy-mm-ddThh:nn:ss.zzzZ", digit by digit.
    QString text(24, Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(text.data());
    const auto put = [&p](int v, int digits) {
        // Digits are filled from the right, which pads with zeros: put(7, 2) writes 07.
        for (int i = digits - 1; i >= 0; --i, v /= 10)
            p[i] = char16_t(u'0' + v % 10);
        p += digits;
    };
    const int ms = time.msecsSinceStartOfDay();
    put(y, 4);
    *p++ = u'-';
    put(mo, 2);
    *p++ = u'-';
    put(d, 2);
    *p++ = u'T';
    // Splits the milliseconds of the day: 52205123 gives 14, 30, 5 and 123.
    put(ms / 3600000, 2);
    *p++ = u':';
    put(ms / 60000 % 60, 2);
    *p++ = u':';
    put(ms / 1000 % 60, 2);
    *p++ = u'.';
    put(ms % 1000, 3);
    *p = u'Z';
    return text;
}

bool JsonDateToDateTime(QStringView text, double& value)
{
    text = text.trimmed();
    // Reads exactly the given count of ASCII digits and moves pos only on success.
    const auto number = [&](qsizetype& pos, int digits, int& out) {
        if (pos + digits > text.size())
            return false;
        out = 0;
        for (int i = 0; i < digits; ++i) {
            const char16_t c = text[pos + i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + int(c - u'0');
        }
        pos += digits;
        return true;
    };
    qsizetype pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // The order of the tests matters: each bounds check must come before the text[pos++] next to
    // it.
    if (!number(pos, 4, y) || pos >= text.size() || text[pos++] != u'-' || !number(pos, 2, mo)
        || pos >= text.size() || text[pos++] != u'-' || !number(pos, 2, d))
        return false;
    // The time may stop after any part, and what is absent counts as 0: 2024-03-05T14 means 14:00,
    // and a bare date means midnight.
    if (pos < text.size() && (text[pos] == u'T' || text[pos] == u' ')) {
        ++pos;
        if (!number(pos, 2, h))
            return false;
        if (pos < text.size() && text[pos] == u':') {
            ++pos;
            if (!number(pos, 2, mi))
                return false;
            if (pos < text.size() && text[pos] == u':') {
                ++pos;
                if (!number(pos, 2, s))
                    return false;
                if (pos < text.size() && (text[pos] == u'.' || text[pos] == u',')) {
                    ++pos;
                    int digits = 0;
                    int frac = 0;
                    while (pos < text.size() && text[pos].unicode() >= u'0' && text[pos].unicode() <= u'9') {
                        // Digits past the third are read but dropped, so .1239 gives 123 ms.
                        if (digits < 3)
                            frac = frac * 10 + int(text[pos].unicode() - u'0');
                        ++digits;
                        ++pos;
                    }
                    if (digits == 0)
                        return false;
                    // Scales short fractions up to milliseconds: .5 is read as 5 and becomes 500.
                    for (int i = digits; i < 3; ++i)
                        frac *= 10;
                    ms = frac;
                }
            }
        }
    }
    // A zone designator is accepted and not applied.
    if (pos < text.size()) {
        const QStringView zone = text.mid(pos);
        const bool z = zone == u"Z";
        const bool offset = (zone.startsWith(u'+') || zone.startsWith(u'-')) && zone.size() <= 6;
        if (!z && !offset)
            return false;
    }
    // The digits were only read so far; impossible values such as February 30 or hour 24 are
    // refused here.
    const QDate date(y, mo, d);
    const QTime time(h, mi, s, ms);
    if (!date.isValid() || !time.isValid())
        return false;
    value = joinDayNumber(dayOfDate(date), time.msecsSinceStartOfDay());
    return true;
}

} // namespace vorn
