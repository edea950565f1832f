/*
 * Sorts Qt types into the ValueKind values by which callers choose how to treat a value. valueKind
 * sends built-in ids straight to classify and remembers the answer for other types. classify tries
 * exact types first and falls back on shapeKind, which looks only at flags and convertibility.
 */
#include "ValueKind.h"

#include "ValueTypes.h"

#include <QList>
#include <QObject>
#include <QVariant>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace vorn {

namespace {

ValueKind classify(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::UnknownType:
        return ValueKind::Invalid;
    case QMetaType::Nullptr:
        return ValueKind::Null;
    case QMetaType::Bool:
        return ValueKind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return ValueKind::Integer;
    case QMetaType::Char:
        return ValueKind::Char;
    case QMetaType::QChar:
    case QMetaType::Char16:
        return ValueKind::WChar;
    // Chosen by type and not by width, so long counts as Int64 even on platforms where it has 32
    // bits.
    case QMetaType::Long:
    case QMetaType::LongLong:
        return ValueKind::Int64;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return ValueKind::UInt64;
    case QMetaType::Double:
    case QMetaType::Float:
        return ValueKind::Float;
    case QMetaType::QString:
        return ValueKind::String;
    case QMetaType::QByteArray:
        return ValueKind::Bytes;
    case QMetaType::QVariant:
        return ValueKind::Variant;
    case QMetaType::QDateTime:
        return ValueKind::QtDateTime;
    case QMetaType::QDate:
        return ValueKind::QtDate;
    case QMetaType::QTime:
        return ValueKind::QtTime;
    case QMetaType::QStringList:
        return ValueKind::StringList;
    case QMetaType::QVariantList:
        return ValueKind::VariantList;
    case QMetaType::QVariantMap:
        return ValueKind::VariantMap;
    // Built-in types without a case of their own also go on to the shape tests below.
    default:
        break;
    }
    // These types get their ids at run time, so they can't be case labels. They must be tested
    // before shapeKind, which can't tell TDateTime, TDate and TTime apart: each just wraps a
    // double.
    if (type == QMetaType::fromType<TDateTime>())
        return ValueKind::DateTime;
    if (type == QMetaType::fromType<TDate>())
        return ValueKind::Date;
    if (type == QMetaType::fromType<TTime>())
        return ValueKind::Time;
    if (type == QMetaType::fromType<TColor>())
        return ValueKind::Color;
    if (type == QMetaType::fromType<QObjectList>())
        return ValueKind::ObjectList;
    return shapeKind(type);
}

} // namespace

ValueKind shapeKind(QMetaType type)
{
    const QMetaType::TypeFlags flags = type.flags();
    // A pointer to a QObject is a pointer too, so this test has to come before the general one.
    if (flags & QMetaType::PointerToQObject)
        return ValueKind::Object;
    if (flags & QMetaType::IsPointer)
        return ValueKind::Pointer;
    // Comes before the container and construction tests, since a gadget may meet those as well.
    if (flags & QMetaType::IsGadget)
        return ValueKind::Gadget;
    if (QMetaType::canConvert(type, QMetaType::fromType<QVariantList>()))
        return ValueKind::Sequence;
    if (flags & QMetaType::NeedsConstruction)
        return ValueKind::Record;
    return ValueKind::Unknown;
}

ValueKind valueKind(QMetaType type)
{
    const int id = type.id();
    if (id < QMetaType::User)
        return classify(type); // built-in types: a switch, no lookup
    // Shared by all threads; hits take only the read lock.
    static std::shared_mutex lock;
    static std::unordered_map<int, ValueKind> cache;
    {
        std::shared_lock read(lock);
        if (auto it = cache.find(id); it != cache.end())
            return it->second;
    }
    // Classified outside the lock. Two threads may do this for the same type, and emplace then
    // keeps the first entry. The stored kind is final: a conversion to QVariantList registered
    // later doesn't change it.
    const ValueKind kind = classify(type);
    std::unique_lock write(lock);
    cache.emplace(id, kind);
    return kind;
}

} // namespace vorn
