/*
 * Turns day numbers into text and back under the given format settings. Formatting splits the
 * value into calendar and clock fields rounded to the millisecond, then walks the format once,
 * taking one mark, quoted text or run of equal letters per turn. Reading takes the order of day,
 * month and year from the short date format, checks each part and joins the result into a day
 * number. Both directions leave the day arithmetic to DayNumber, so values before 1899-12-30 keep
 * one meaning.
 */
#include "DateTimeText.h"

#include "DayNumber.h"

#include <QDate>
#include <QLocale>

#include <algorithm>

namespace vorn {

namespace {

struct Parts {
    QDate date;
    int hour = 0, minute = 0, second = 0, ms = 0;
};

// A value that is no date reads as day 0.
Parts decode(double days)
{
    Parts p;
    // Example: 1.75 splits into day 1 and 64,800,000 ms, which gives 1899-12-31 and hour 18.
    const DayAndTime t = splitDayNumber(days).value_or(DayAndTime{});
    const int ms = t.msOfDay;
    p.date = dateOfDay(t.day);
    p.hour = ms / 3600000;
    p.minute = ms / 60000 % 60;
    p.second = ms / 1000 % 60;
    p.ms = ms % 1000;
    return p;
}

// The length of the run of c (any case) at i.
qsizetype runOf(const QString& f, qsizetype i, QChar c)
{
    // The caller passes the character at i itself, so the run is at least 1 long and the walk over
    // the format advances.
    qsizetype n = 0;
    const QChar lc = c.toLower();
    while (i + n < f.size() && f.at(i + n).toLower() == lc)
        ++n;
    return n;
}

bool startsAt(const QString& f, qsizetype i, QLatin1StringView token)
{
    return QStringView(f).mid(i).startsWith(token, Qt::CaseInsensitive);
}

bool twelveHour(const QString& f)
{
    return f.contains(QLatin1String("ampm"), Qt::CaseInsensitive) || f.contains(QLatin1String("am/pm"), Qt::CaseInsensitive)
        || f.contains(QLatin1String("a/p"), Qt::CaseInsensitive) || f.contains(QLatin1String("ap"), Qt::CaseInsensitive);
}

// Appends v in decimal with at least width digits.
void appendPadded(QString& out, int v, int width)
{
    // Digits are collected lowest first, then the padding, then the sign, and written out
    // backwards: -5 with width 2 becomes "-05". The loop runs once even for 0, so 0 still gets a
    // digit.
    char buf[16];
    int n = 0;
    unsigned u = unsigned(v < 0 ? -v : v);
    do {
        buf[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (n < width)
        buf[n++] = '0';
    if (v < 0)
        buf[n++] = '-';
    for (int i = n - 1; i >= 0; --i)
        out += QLatin1Char(buf[i]);
}

} // namespace

QString FormatDateTime(const QString& f, double days, const FormatSettings& s)
{
    const Parts p = decode(days);
    // Settled before the walk, because the AM/PM mark can stand after the hour it affects.
    const bool h12 = twelveHour(f);
    // Day and month names come out in English whatever the settings hold.
    static const QLocale en(QLocale::English, QLocale::UnitedStates);
    QString out;
    out.reserve(f.size() + 16);
    // Tells minutes from months when a run of m comes. An hour sets it and the next d, m, y, n or
    // s clears it; separators and literals leave it alone, so "hh:mm" gets minutes and "yyyy-mm" a
    // month.
    bool afterHour = false;
    for (qsizetype i = 0; i < f.size();) {
        const QChar c = f.at(i);
        const QChar lc = c.toLower();
        if (c == u'"' || c == u'\'') {
            // Only the same kind of quote closes the text, so the other kind can stand inside it.
            // Without a closing quote the rest of the format is literal.
            const qsizetype end = f.indexOf(c, i + 1);
            out += f.mid(i + 1, (end < 0 ? f.size() : end) - i - 1);
            i = end < 0 ? f.size() : end + 1;
            continue;
        }
        // The AM/PM marks are taken whole, before runs of letters are looked at; otherwise an m
        // inside them would be read as a month or minute.
        if (startsAt(f, i, QLatin1String("ampm"))) {
            out += p.hour < 12 ? s.timeAMString : s.timePMString;
            i += 4;
            continue;
        }
        if (startsAt(f, i, QLatin1String("am/pm"))) {
            const bool upper = f.at(i).isUpper();
            const QString t = p.hour < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            out += upper ? t.toUpper() : t;
            i += 5;
            continue;
        }
        if (startsAt(f, i, QLatin1String("a/p"))) {
            const QString t = p.hour < 12 ? QStringLiteral("a") : QStringLiteral("p");
            out += f.at(i).isUpper() ? t.toUpper() : t;
            i += 3;
            continue;
        }
        // Uses the settings' texts but forces their case by the first letter of the mark: upper
        // for "AP", lower for "ap".
        if (startsAt(f, i, QLatin1String("ap"))) {
            const QString t = p.hour < 12 ? s.timeAMString : s.timePMString;
            out += f.at(i).isUpper() ? t.toUpper() : t.toLower();
            i += 2;
            continue;
        }
        const qsizetype n = runOf(f, i, c);
        if (lc == u'd') {
            if (n == 1 || n == 2)
                appendPadded(out, p.date.day(), int(n));
            else if (n == 3)
                out += en.dayName(p.date.dayOfWeek(), QLocale::ShortFormat);
            else
                out += en.dayName(p.date.dayOfWeek(), QLocale::LongFormat);
            afterHour = false;
        } else if (lc == u'm') {
            // Only one or two letters can mean minutes; mmm after an hour is still the month's
            // name.
            if (afterHour && n <= 2)
                appendPadded(out, p.minute, int(n));
            else if (n <= 2)
                appendPadded(out, p.date.month(), int(n));
            else if (n == 3)
                out += en.monthName(p.date.month(), QLocale::ShortFormat);
            else
                out += en.monthName(p.date.month(), QLocale::LongFormat);
            afterHour = false;
        } else if (lc == u'y') {
            if (n <= 2)
                appendPadded(out, p.date.year() % 100, 2);
            else
                appendPadded(out, p.date.year(), 4);
            afterHour = false;
        } else if (lc == u'h') {
            int hour = p.hour;
            // Only a small h follows the 12-hour clock, H keeps 0 to 23. Hour 0 becomes 12 and
            // hour 13 becomes 1.
            if (h12 && c == u'h') {
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            appendPadded(out, hour, n >= 2 ? 2 : 1);
            afterHour = true;
        } else if (lc == u'n') {
            appendPadded(out, p.minute, n >= 2 ? 2 : 1);
            afterHour = false;
        } else if (lc == u's') {
            appendPadded(out, p.second, n >= 2 ? 2 : 1);
            afterHour = false;
        } else if (lc == u'z') {
            // Padding starts at three letters: 7 ms gives "007" for zzz and "7" for z.
            appendPadded(out, p.ms, n >= 3 ? 3 : 1);
        } else if (lc == u't' && n == 1) {
            // Qt's time zone: left out
        } else if (c == u'/') {
            out += s.dateSeparator;
        } else if (c == u':') {
            out += s.timeSeparator;
        } else {
            out += QString(n, c);
        }
        i += n;
    }
    // Takes off blanks left at the ends, for instance when a time zone letter after a space was
    // dropped.
    return out.trimmed();
}

QString DateTimeToStr(double days, const FormatSettings& s)
{
    const Parts p = decode(days);
    QString out = FormatDateTime(s.shortDateFormat, days, s);
    // Tests the rounded fields, so a value 0.4 ms past midnight counts as midnight and gets no
    // time.
    if (p.hour || p.minute || p.second || p.ms)
        out += u' ' + FormatDateTime(s.longTimeFormat, days, s);
    return out;
}

double StrToDateTime(const QString& text, const FormatSettings& s)
{
    // Throws on every call; the double return type only lets the checks below leave with "return
    // fail()".
    auto fail = [&]() -> double {
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    };
    const QString t = text.trimmed();
    // The date ends at the first blank. A text without one is read as a date at midnight.
    const qsizetype blank = t.indexOf(u' ');
    const QString datePart = blank < 0 ? t : t.left(blank);
    QString timePart = blank < 0 ? QString() : t.mid(blank + 1).trimmed();

    // Field order of the short date format.
    const QString f = s.shortDateFormat.toLower();
    QList<std::pair<qsizetype, QChar>> order{{f.indexOf(u'd'), u'd'}, {f.indexOf(u'm'), u'm'}, {f.indexOf(u'y'), u'y'}};
    for (const auto& o : order)
        if (o.first < 0)
            return fail();
    // Sorting by position makes order[i] the meaning of field i: "dd/mm/yyyy" has its letters at
    // 0, 3 and 6, so the fields are day, month, year.
    std::sort(order.begin(), order.end());
    QList<QStringView> fields;
    for (QStringView part : QStringView(datePart).split(s.dateSeparator))
        fields.append(part);
    if (fields.size() != 3)
        return fail();
    int day = 0, month = 0, year = 0;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int v = fields[i].toInt(&ok);
        if (!ok || fields[i].isEmpty())
            return fail();
        // A year written with one or two characters is put between 1950 and 2049: 49 becomes 2049
        // and 50 becomes 1950.
        const QChar which = order[i].second;
        if (which == u'd')
            day = v;
        else if (which == u'm')
            month = v;
        else
            year = fields[i].size() <= 2 ? (v < 50 ? 2000 + v : 1900 + v) : v;
    }
    // Catches days the month does not have, such as 31 April.
    const QDate date(year, month, day);
    if (!date.isValid())
        return fail();

    int hour = 0, minute = 0, second = 0, ms = 0;
    if (!timePart.isEmpty()) {
        // -1 is no mark, 0 is AM, 1 is PM.
        int pm = -1;
        for (const auto& [word, isPm] : {std::pair{s.timeAMString, 0}, std::pair{s.timePMString, 1}}) {
            // An empty AM or PM text has to be passed over, since every text ends with the empty
            // one.
            if (!word.isEmpty() && timePart.endsWith(word, Qt::CaseInsensitive)) {
                pm = isPm;
                timePart = timePart.chopped(word.size()).trimmed();
                break;
            }
        }
        const QStringList hms = timePart.split(s.timeSeparator);
        if (hms.isEmpty() || hms.size() > 3)
            return fail();
        bool ok = false;
        hour = hms[0].toInt(&ok);
        if (!ok)
            return fail();
        if (hms.size() > 1) {
            minute = hms[1].toInt(&ok);
            if (!ok)
                return fail();
        }
        if (hms.size() > 2) {
            const QStringList sz = hms[2].split(s.decimalSeparator);
            second = sz[0].toInt(&ok);
            if (!ok || sz.size() > 2)
                return fail();
            if (sz.size() == 2) {
                // The digits are a fraction of a second, so they are filled up on the right and
                // cut at three: "5" is 500 ms and "1234" is 123 ms.
                ms = sz[1].leftJustified(3, u'0').left(3).toInt(&ok);
                if (!ok)
                    return fail();
            }
        }
        // With a mark the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes
        // 15.
        if (pm >= 0) {
            if (hour < 1 || hour > 12)
                return fail();
            hour = hour % 12 + (pm ? 12 : 0);
        }
        if (hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
            return fail();
    }
    // Example: 1899-12-29 06:00 is day -1 with 21,600,000 ms, which joins to -1.25.
    return joinDayNumber(dayOfDate(date), ((hour * 60 + minute) * 60 + second) * 1000 + ms);
}

} // namespace vorn
