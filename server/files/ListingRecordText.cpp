/*
 * Builds the JSON text of one listing record at a time in a buffer that is reused from record to
 * record. The first call of write() runs prepare(), which fixes the order of the fields, the text
 * before each value and the values that stay the same for the listing. After that a record costs
 * only its changing values, put between those ready pieces. The finished text goes to the answer's
 * writer as one value. The indentation is taken from the first record, so all items of one object
 * must lie at the same level.
 */
#include "ListingRecordText.h"

#include "core/DayNumber.h"

#include <QHash>

#include <charconv>
#include <cstring>

namespace vorn {

namespace {

QByteArray quoted(const QString& text)
{
    QByteArray out;
    rest::appendJsonString(out, text);
    return out;
}

QByteArray lineStart(const char* separator, int level)
{
    return QByteArray(separator) + '\n' + QByteArray(4 * level, ' ');
}

// v as width digits (v >= 0, fewer than 10^width).
char* digits(char* out, int v, int width)
{
    for (int i = width - 1; i >= 0; --i, v /= 10)
        out[i] = char('0' + v % 10);
    return out + width;
}

} // namespace

// Follows the order of rest::resultFields, so the members come out in that order whatever the
// order of the table. A property of TbsFile that the table does not name becomes Ancestors and
// repeats the first record's value; one that changes between records needs an enumerator, a table
// entry and a case in write().
void ListingRecordText::prepare(const TbsFile& r, int level)
{
    static const QHash<QString, Member> members{
        {QStringLiteral("FFullfn"), Fullfn}, {QStringLiteral("fExists"), Exists}, {QStringLiteral("FSize"), Size},
        {QStringLiteral("Fattr"), Attr}, {QStringLiteral("FIsDir"), IsDir}, {QStringLiteral("fonclient"), OnClient},
        {QStringLiteral("fDownloaded"), Downloaded}, {QStringLiteral("fError"), Error},
        {QStringLiteral("Fdlskipped"), DlSkipped}, {QStringLiteral("FWriteTimeS"), WriteTimeS},
        {QStringLiteral("FAccessTimeS"), AccessTimeS}, {QStringLiteral("FCreateTimeS"), CreateTimeS},
        {QStringLiteral("FCheckTimeS"), CheckTimeS}, {QStringLiteral("FsvWriteTime"), SvWrite},
        {QStringLiteral("FsvAccessTime"), SvAccess}, {QStringLiteral("FsvCreateTime"), SvCreate},
        {QStringLiteral("FsvCheckTime"), SvCheck},
    };
    // The item is an object in the array at this level: its members one level deeper.
    m_idPrefix = '{' + lineStart("", level + 1) + quoted(QStringLiteral("$id")) + ": ";
    for (const rest::ResultField& f : rest::resultFields(&TbsFile::staticMetaObject)) {
        Field field;
        // The owner is compared too, so an ancestor's field that shares a name with one in the
        // table is not taken for the record's own.
        field.member = f.owner == &TbsFile::staticMetaObject ? members.value(f.field, Ancestors) : Ancestors;
        field.prefix = lineStart(",", level + 1) + quoted(f.jsonName) + ": ";
        if (field.member == Ancestors)
            field.text = rest::fieldValueText(&r, f);
        m_fields.push_back(std::move(field));
    }
    m_end = lineStart("", level) + '}';
    m_prepared = true;
}

// Doubles the buffer so that a long record needs few reallocations: from empty, a put of 30 bytes
// gives 1024, the next growth 3072. The first m_size bytes are kept; what lies past them is no
// text.
void ListingRecordText::grow(qsizetype size)
{
    m_text.resize(std::max(m_size + size, 2 * m_text.size() + 1024));
}

void ListingRecordText::putBool(bool b)
{
    if (b)
        put("true", 4);
    else
        put("false", 5);
}

void ListingRecordText::putNumber(qint64 n)
{
    // The longest qint64, with its sign, has 20 characters, so to_chars has room for any value.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    put(buf, end - buf);
}

void ListingRecordText::putString(const QString& text)
{
    // Plain ASCII, the usual name, as it is; any other through the answer writer's escapes.
    const QChar* const chars = text.constData();
    const qsizetype n = text.size();
    // Looks through the whole text before anything is put, so the escaped form never follows a
    // half-written plain one.
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = chars[i].unicode();
        if (c < 0x20 || c >= 0x80 || c == u'"' || c == u'\\') {
            m_escaped.clear();
            rest::appendJsonString(m_escaped, text);
            put(m_escaped);
            return;
        }
    }
    put("\"", 1);
    if (m_size + n > m_text.size())
        grow(n);
    // Taken after grow(), which may move the buffer.
    char* d = m_text.data() + m_size;
    for (qsizetype i = 0; i < n; ++i)
        d[i] = char(chars[i].unicode());
    m_size += n;
    put("\"", 1);
}

void ListingRecordText::putKept(KeptText& kept, const QString& text)
{
    // A quoted text has at least its two quotes, so empty json means a slot not yet used; without
    // that test an empty first text would match the empty kept.text and put nothing.
    if (kept.json.isEmpty() || kept.text != text) {
        kept.text = text;
        kept.json = quoted(text);
    }
    put(kept.json);
}

void ListingRecordText::putIsoTime(double days)
{
    // As rest::isoDateTimeText: "yyyy-mm-dd", then "Thh:nn", ":ss" unless the seconds and
    // milliseconds are 0, ".zzz" unless the milliseconds are; the date alone at midnight sharp.
    const auto t = splitDayNumber(days);
    if (!t) {
        put("\"\"", 2);
        return;
    }
    // m_day starts as 0, which may itself be a real day, so the empty text is what tells that no
    // day has been made.
    if (m_dayText.isEmpty() || t->day != m_day) {
        m_day = t->day;
        const QByteArray q = quoted(rest::isoDateTimeText(joinDayNumber(t->day, 0)));
        m_dayText = q.mid(1, q.size() - 2);
    }
    put("\"", 1);
    put(m_dayText);
    if (t->msOfDay != 0) {
        const int ms = t->msOfDay;
        // 45296789 ms gives h 12, n 34, s 56, z 789, written T12:34:56.789: 13 characters, the
        // longest form.
        const int h = ms / 3600000, n = ms / 60000 % 60, s = ms / 1000 % 60, z = ms % 1000;
        char buf[16];
        char* p = buf;
        *p++ = 'T';
        p = digits(p, h, 2);
        *p++ = ':';
        p = digits(p, n, 2);
        // Zero seconds are still written when milliseconds follow: T05:00:00.250.
        if (s || z) {
            *p++ = ':';
            p = digits(p, s, 2);
        }
        if (z) {
            *p++ = '.';
            p = digits(p, z, 3);
        }
        put(buf, p - buf);
    }
    put("\"", 1);
}

void ListingRecordText::write(const TbsFile& r, rest::JsonItemWriter& out)
{
    rest::JsonTextWriter& w = out.text();
    if (!m_prepared)
        prepare(r, w.level());
    m_size = 0;
    put(m_idPrefix);
    putNumber(out.nextId());
    for (const Field& f : m_fields) {
        put(f.prefix);
        switch (f.member) {
        case Ancestors: put(f.text); break;
        case Fullfn: putString(r.FFullfn); break;
        case Exists: putBool(r.fExists); break;
        case Size: putNumber(r.FSize); break;
        case Attr: putNumber(r.Fattr); break;
        case IsDir: putBool(r.FIsDir); break;
        case OnClient: putBool(r.fonclient); break;
        case Downloaded: putBool(r.fDownloaded); break;
        case Error: putString(r.fError); break;
        case DlSkipped: putBool(r.Fdlskipped); break;
        // Each of these times has its own slot, so differing times within a record do not push
        // each other out.
        case WriteTimeS: putKept(m_kept[0], r.FWriteTimeS); break;
        case AccessTimeS: putKept(m_kept[1], r.FAccessTimeS); break;
        case CreateTimeS: putKept(m_kept[2], r.FCreateTimeS); break;
        case CheckTimeS: putKept(m_kept[3], r.FCheckTimeS); break;
        case SvWrite: putIsoTime(r.FsvWriteTime.value); break;
        case SvAccess: putIsoTime(r.FsvAccessTime.value); break;
        case SvCreate: putIsoTime(r.FsvCreateTime.value); break;
        case SvCheck: putIsoTime(r.FsvCheckTime.value); break;
        }
    }
    put(m_end);
    // The view covers only the bytes of this record and points into m_text, which the next write()
    // overwrites.
    w.valueText(QByteArrayView(m_text.constData(), m_size));
}

} // namespace vorn
