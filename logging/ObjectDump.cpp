/*
 * Turns a QObject and the objects its readable properties point to into JSON text for the log.
 * ObjectToJson builds one ObjectDumper per call; its writeObject appends to a single output string
 * and calls itself for child objects, while valueText supplies the text of plain values. Whatever
 * is not an object is written as a quoted string, numbers and booleans included. The set of
 * visited objects and the nesting limit together keep the recursion finite.
 */
#include "LogLink.h"

#include "core/ClassRegistry.h"
#include "core/FloatText.h"
#include "core/HexDigit.h"
#include "core/Properties.h"
#include "core/TextCodec.h"
#include "core/ValueKind.h"
#include "core/ValueTypes.h"

#include <QMetaProperty>
#include <QSet>

namespace vorn {

namespace {

// Quoted JSON text: \b \t \n \f \r, \" and \\ escaped, other code units below 32 or from 128 up as
// \u with four lower-case hexadecimal digits.
void appendQuoted(QString& out, QStringView s)
{
    out += u'"';
    for (QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        default:
            if (u < 32 || u >= 128) {
                out += QLatin1String("\\u");
                out += QLatin1Char(hexDigitChar(u >> 12, true));
                out += QLatin1Char(hexDigitChar(u >> 8, true));
                out += QLatin1Char(hexDigitChar(u >> 4, true));
                out += QLatin1Char(hexDigitChar(u, true));
            } else {
                out += c;
            }
        }
    }
    out += u'"';
}

// Date and time text in en-US form, the facade's fixed format settings.
QString dateTimeText(double days, bool date, bool time)
{
    const QDateTime dt = toQDateTime(days);
    QString out;
    if (date)
        out = dt.date().toString(QStringLiteral("M/d/yyyy"));
    if (time) {
        const QTime t = dt.time();
        if (!out.isEmpty())
            out += u' ';
        // Hours 0 and 12 both show as 12: 00:05:09 gives "12:05:09 AM", 13:05:09 gives "1:05:09
        // PM".
        const int h12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
        out += QString::asprintf("%d:%02d:%02d %s", h12, t.minute(), t.second(), t.hour() < 12 ? "AM" : "PM");
    }
    return out;
}

// The standard text of a value that is no object and no set.
QString valueText(const QVariant& v)
{
    switch (valueKind(v.metaType())) {
    case ValueKind::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case ValueKind::Float:
        return floatToText(v.toDouble(), u'.');
    case ValueKind::DateTime:
        return dateTimeText(v.value<TDateTime>().value, true, true);
    case ValueKind::Date:
        return dateTimeText(v.value<TDate>().value, true, false);
    case ValueKind::Time:
        return dateTimeText(v.value<TTime>().value, false, true);
    case ValueKind::Color:
        return QString::number(v.value<TColor>().value);
    case ValueKind::Bytes:
        return decodeText(v.toByteArray());
    case ValueKind::StringList:
        return v.toStringList().join(u',');
    default:
        // QVariant's own conversion; a type that has none gives an empty text.
        return v.toString();
    }
}

// Serves a single dump: neither the text nor the visited set is ever cleared, so a second run on
// the same instance would continue the first.
class ObjectDumper {
public:
    ObjectDumper(TMemberVisibility minVisibility, int maxNesting) : m_maxNesting(maxNesting)
    {
        Q_UNUSED(minVisibility); // classes carry published members only
    }

    // The top object counts as level 1. With maxNesting 1 its child objects are left out; with 0,
    // or for a null object, the result is an empty string.
    QString run(const QObject* object)
    {
        writeObject(object, 1);
        return m_out;
    }

private:
    void writeObject(const QObject* object, int level)
    {
        if (!object || level > m_maxNesting)
            return;
        const QString className = vornClassName(object);
        // An object met before is written as a string with its class and address instead of its
        // members. Since nothing is removed from the set, this covers both cycles and an object
        // that two properties share.
        if (m_visited.contains(object)) {
            appendQuoted(m_out, QStringLiteral("(%1 @ %2)")
                                    .arg(className, QString::asprintf("%016llX", static_cast<unsigned long long>(
                                                                                    reinterpret_cast<quintptr>(object)))));
            return;
        }
        // Has to happen before the properties are written, or a child pointing back to this object
        // would recurse.
        m_visited.insert(object);
        m_out += u'{';
        bool first = true;
        // Writes the separator and the name; the caller must append exactly one value right after
        // it, or the text stops being JSON.
        auto member = [&](const QString& name) {
            m_out += first ? QLatin1String(" ") : QLatin1String(", ");
            first = false;
            appendQuoted(m_out, name);
            m_out += QLatin1String(" : ");
        };
        member(QStringLiteral("@Class"));
        appendQuoted(m_out, className);

        const QList<QMetaProperty>& props = publishedProperties(object->metaObject());
        QSet<QString> written;
        // Most derived class first, each class's own properties in declared order.
        QList<const QMetaObject*> chain;
        for (const QMetaObject* m = object->metaObject(); m; m = m->superClass())
            chain.append(m);
        for (const QMetaObject* m : chain) {
            for (const QMetaProperty& p : props) {
                // The property list covers the whole class chain, so each pass picks out the
                // properties that m itself declares.
                if (p.enclosingMetaObject() != m || !p.isReadable())
                    continue;
                const QString name = QString::fromLatin1(p.name());
                // A property redeclared in a derived class hides the base one, because the derived
                // class comes first in the chain.
                if (written.contains(name))
                    continue;
                QVariant value;
                try {
                    value = p.read(object);
                } catch (...) {
                    // A getter that throws costs only its own property; the dump goes on.
                    continue;
                }
                if (!value.isValid())
                    continue;
                // Marked only after a successful read, so when the derived property fails, a base
                // property of the same name still gets its turn.
                written.insert(name);
                if (p.isFlagType()) {
                    QString keys = QString::fromLatin1(p.enumerator().valueToKeys(value.toInt()));
                    keys.replace(u'|', u',');
                    member(name);
                    appendQuoted(m_out, keys.isEmpty() ? QStringLiteral("[???]") : u'[' + keys + u']');
                } else if (p.isEnumType()) {
                    member(name);
                    // A value without a key gives a null pointer here and so an empty string.
                    appendQuoted(m_out, QString::fromLatin1(p.enumerator().valueToKey(value.toInt())));
                } else if (p.metaType().flags() & QMetaType::PointerToQObject) {
                    const QObject* child = value.value<QObject*>();
                    if (!child) {
                        member(name);
                        appendQuoted(m_out, QStringLiteral("(empty)"));
                    } else if (level < m_maxNesting) {
                        member(name);
                        writeObject(child, level + 1);
                    }
                } else {
                    member(name);
                    appendQuoted(m_out, valueText(value));
                }
            }
        }
        m_out += QLatin1String(" }");
    }

    int m_maxNesting;
    QString m_out;
    QSet<const QObject*> m_visited;
};

} // namespace

QString VornLog::ObjectToJson(const QObject* object, TMemberVisibility minVisibility, int maxNesting)
{
    return ObjectDumper(minVisibility, maxNesting).run(object);
}

} // namespace vorn
