/*
 * Turns QVariant values into the ordinals, floating-point numbers and texts that JSON holds and
 * back into variants of a given type, and tells list kinds and item classes apart. TValue rests on
 * these helpers: From works out kind and enumeration from the variant's type, OfProperty takes
 * them from the property, and both end in Of. Variants are partly read through their raw storage,
 * which makes the size and flags of the stored type decisive.
 */
#include "serializer/SerializerSupport.h"

#include "core/ClassRegistry.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"
#include "persistence/VornPersistence.h"
#include "rtl/Events.h"
#include "rtl/GenericLists.h"

#include <QSequentialIterable>
#include <QUuid>

#include <charconv>

namespace vorn {

namespace serializer_internal {

// ---- values

QMetaEnum enumOfType(QMetaType type)
{
    // For an enumeration known to Qt's meta system this is the meta object of the class or
    // namespace around it. Without one there is nowhere to look the name up.
    const QMetaObject* scope = type.metaObject();
    if (!scope)
        return QMetaEnum();
    QString name = QString::fromLatin1(type.name());
    if (name.startsWith(QLatin1String("QFlags<")))
        name = name.mid(7, name.size() - 8);
    // A set type is looked up by the enumeration inside it: "QFlags<vorn::TBox::Side>" loses 7
    // characters in front and the closing bracket, then everything up to the last colon, leaving
    // "Side". A name without a colon stays whole, as -1 + 1 is 0.
    name = name.mid(name.lastIndexOf(u':') + 1);
    const int i = scope->indexOfEnumerator(name.toLatin1().constData());
    return i < 0 ? QMetaEnum() : scope->enumerator(i);
}

qint64 ordinalOf(const QVariant& v)
{
    const QMetaType t = v.metaType();
    if (t.id() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    // The storage is read as a signed integer of the type's own size, so a one-byte enumeration
    // holding 0xFF gives -1. Sets are found by their type name, and a size not handled here goes
    // on to toLongLong.
    if ((t.flags() & QMetaType::IsEnumeration) || QByteArray(t.name()).startsWith("QFlags<")) {
        const void* d = v.constData();
        switch (t.sizeOf()) {
        case 1:
            return *static_cast<const qint8*>(d);
        case 2:
            return *static_cast<const qint16*>(d);
        case 4:
            return *static_cast<const qint32*>(d);
        case 8:
            return *static_cast<const qint64*>(d);
        default:
            break;
        }
    }
    return v.toLongLong();
}

// A variant of an enumeration or set type holding the ordinal.
QVariant ordinalVariant(QMetaType type, qint64 ordinal)
{
    // The variant is made with the wanted type first and its storage then overwritten, so the
    // result keeps the enumeration or set type. The ordinal is cut to the type's size: 300 in one
    // byte becomes 44.
    QVariant v(type);
    void* d = v.data();
    switch (type.sizeOf()) {
    case 1:
        *static_cast<qint8*>(d) = qint8(ordinal);
        break;
    case 2:
        *static_cast<qint16*>(d) = qint16(ordinal);
        break;
    case 4:
        *static_cast<qint32*>(d) = qint32(ordinal);
        break;
    case 8:
        *static_cast<qint64*>(d) = ordinal;
        break;
    default:
        return QVariant(ordinal);
    }
    return v;
}

double floatOf(const QVariant& v)
{
    const QMetaType t = v.metaType();
    if (t == QMetaType::fromType<TDateTime>())
        return v.value<TDateTime>().value;
    if (t == QMetaType::fromType<TDate>())
        return v.value<TDate>().value;
    if (t == QMetaType::fromType<TTime>())
        return v.value<TTime>().value;
    return v.toDouble();
}

QVariant floatVariant(QMetaType type, double d)
{
    if (type == QMetaType::fromType<TDateTime>())
        return QVariant::fromValue(TDateTime(d));
    if (type == QMetaType::fromType<TDate>())
        return QVariant::fromValue(TDate(d));
    if (type == QMetaType::fromType<TTime>())
        return QVariant::fromValue(TTime(d));
    if (type.id() == QMetaType::Float)
        return QVariant(float(d));
    return QVariant(d);
}

QString textOf(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QByteArray)
        return decodeText(v.toByteArray());
    return v.toString();
}

QString dequoted(const QString& s)
{
    if (!s.startsWith(u'"'))
        return s;
    // Up to the first quote that is not doubled; without a doubled one, a piece of the text.
    const qsizetype close = s.indexOf(u'"', 1);
    if (close < 0)
        return s.mid(1);
    if (close + 1 >= s.size() || s[close + 1] != u'"')
        return s.mid(1, close - 1);
    QString out;
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (s[i] == u'"') {
            // Two quotes in a row stand for one, and the second is stepped over: "a""b" gives a"b.
            // A single quote ends the text.
            if (i + 1 < s.size() && s[i + 1] == u'"') {
                out.append(u'"');
                ++i;
                continue;
            }
            break;
        }
        out.append(s[i]);
    }
    return out;
}

bool parseInt64(QStringView text, qint64& value)
{
    // Up to 18 digits with an optional "-": no overflow, read here to what from_chars gives.
    if (text.size() >= 1 && text.size() <= 19) {
        const bool negative = text[0] == u'-';
        const qsizetype digits = text.size() - negative;
        if (digits >= 1 && digits <= 18) {
            qint64 v = 0;
            qsizetype i = negative;
            for (; i < text.size(); ++i) {
                // Characters below '0' wrap around to large unsigned numbers, so the one
                // comparison refuses them too. Such a text, "+5" for instance, is left to the
                // slower path below.
                const unsigned d = unsigned(text[i].unicode()) - u'0';
                if (d > 9)
                    break;
                v = v * 10 + qint64(d);
            }
            if (i == text.size()) {
                value = negative ? -v : v;
                return true;
            }
        }
    }
    text = text.trimmed();
    if (text.size() > 24)
        return false;
    char buf[24];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 127)
            return false;
        buf[i] = char(c);
    }
    const char* b = buf;
    const char* e = buf + text.size();
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, value);
    // The whole text must be used up and fit in 64 bits. The value counts only with a true result:
    // "12x" gives false yet leaves 12 in it.
    return b != e && r.ec == std::errc() && r.ptr == e;
}

// The escaped JSON text of a scalar; numbers, booleans and null are their value text.
QString escapedText(const TJSONValue* v)
{
    return v->isString() || v->isObject() || v->isArray() ? v->ToJSON() : v->Value();
}

QString typeNameOf(QMetaType type)
{
    if (type == QMetaType::fromType<QUuid>())
        return QStringLiteral("TGUID");
    return unqualified(type.name());
}

bool startsWithCS(const QString& s, const char* prefix)
{
    return s.startsWith(QLatin1String(prefix), Qt::CaseSensitive);
}

// ---- list objects

ListKind listKindOf(QObject* o)
{
    if (qobject_cast<TGenericObjectList*>(o))
        return ListKind::Objects;
    if (qobject_cast<TGenericStringList*>(o))
        return ListKind::Strings;
    if (qobject_cast<TGenericIntegerList*>(o))
        return ListKind::Integers;
    if (qobject_cast<TGenericDoubleList*>(o))
        return ListKind::Doubles;
    return ListKind::None;
}

// The item class of a list of objects: the one the list declares, else the one its class name
// "TObjectList<Unit.TItem>" names.
const QMetaObject* listItemClass(QObject* list)
{
    // A list that declares no item class falls through to its class name, and a name without an
    // item part gives null.
    if (auto* io = dynamic_cast<IVornBaseListIO*>(list))
        if (const QMetaObject* meta = io->GetItemClass())
            return meta;
    const QString item = pelmCleanClass(vornClassName(list));
    if (item.isEmpty())
        return nullptr;
    return ClassRegistry::instance().findClass(item);
}

} // namespace serializer_internal

using namespace serializer_internal;

// ---- TValue

TValue TValue::From(const QVariant& v)
{
    return Of(v, v.metaType(), typeKind(v.metaType()), enumOfType(v.metaType()));
}

TValue TValue::Of(const QVariant& v, QMetaType type, TTypeKind kind, QMetaEnum enumeration)
{
    TValue t;
    t.data = v;
    t.type = type;
    t.kind = kind;
    t.enumeration = enumeration;
    // An enumeration handed in by the caller wins; the lookup by type name runs just for
    // enumeration and set kinds that came without one.
    if (!t.enumeration.isValid() && (kind == tkEnumeration || kind == tkSet))
        t.enumeration = enumOfType(type);
    if (kind == tkRecord && type.id() == QMetaType::QUuid)
        t.kind = tkRecord;
    return t;
}

TValue TValue::OfProperty(const QVariant& v, const QMetaProperty& p)
{
    const TTypeKind kind = p.metaType().id() == QMetaType::QUuid ? tkRecord : propertyKind(p);
    return Of(v, p.metaType(), kind, (p.isEnumType() || p.isFlagType()) ? p.enumerator() : QMetaEnum());
}

bool TValue::IsEmpty() const
{
    if (!data.isValid())
        return true;
    switch (kind) {
    case tkClass:
        return AsObject() == nullptr;
    case tkDynArray: {
        QSequentialIterable it = data.value<QSequentialIterable>();
        return it.size() == 0;
    }
    case tkMethod:
        return !data.value<TMethod>().assigned();
    case tkPointer:
    case tkClassRef:
    case tkProcedure:
    case tkInterface:
        return *static_cast<void* const*>(data.constData()) == nullptr;
    default:
        // A valid value of another kind is never empty, so the number 0 or an empty text still
        // counts as a value.
        return false;
    }
}

QObject* TValue::AsObject() const
{
    if (!(data.metaType().flags() & QMetaType::PointerToQObject))
        return nullptr;
    // Reading a pointer to a derived class as QObject* works because moc requires QObject to be
    // the first base. The flag test above keeps other types away from this cast.
    return *static_cast<QObject* const*>(data.constData());
}

QString TValue::TypeName() const
{
    return typeNameOf(type);
}

} // namespace vorn
