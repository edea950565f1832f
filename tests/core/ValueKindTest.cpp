/*
 * Checks the ValueKind that valueKind() answers for a table of meta types, from the invalid type
 * over scalars, dates and containers to pointers. The types are registered first, then each row is
 * looked up twice.
 */
#include "core/ValueKind.h"
#include "core/ValueTypes.h"

#include <QDateTime>
#include <QObject>
#include <QVariant>

#include <gtest/gtest.h>

using namespace vorn;

TEST(ValueKind, KindsOfTheTypesTheFormatsTellApart)
{
    // Registration comes before the first lookup, so no answer is worked out for a type that is
    // still unregistered.
    registerValueTypes();
    // Near neighbours are told apart here: int and quint8 share Integer while qint64 has a kind of
    // its own, and QObject* is an Object where int* is a plain Pointer.
    const struct {
        QMetaType type;
        ValueKind kind;
    } cases[] = {
        {QMetaType(), ValueKind::Invalid},
        {QMetaType::fromType<std::nullptr_t>(), ValueKind::Null},
        {QMetaType::fromType<bool>(), ValueKind::Bool},
        {QMetaType::fromType<int>(), ValueKind::Integer},
        {QMetaType::fromType<quint8>(), ValueKind::Integer},
        {QMetaType::fromType<char>(), ValueKind::Char},
        {QMetaType::fromType<QChar>(), ValueKind::WChar},
        {QMetaType::fromType<qint64>(), ValueKind::Int64},
        {QMetaType::fromType<quint64>(), ValueKind::UInt64},
        {QMetaType::fromType<float>(), ValueKind::Float},
        {QMetaType::fromType<TDateTime>(), ValueKind::DateTime},
        {QMetaType::fromType<TDate>(), ValueKind::Date},
        {QMetaType::fromType<TTime>(), ValueKind::Time},
        {QMetaType::fromType<TColor>(), ValueKind::Color},
        {QMetaType::fromType<QString>(), ValueKind::String},
        {QMetaType::fromType<QByteArray>(), ValueKind::Bytes},
        {QMetaType::fromType<QDateTime>(), ValueKind::QtDateTime},
        {QMetaType::fromType<QStringList>(), ValueKind::StringList},
        {QMetaType::fromType<QVariantMap>(), ValueKind::VariantMap},
        {QMetaType::fromType<QObjectList>(), ValueKind::ObjectList},
        {QMetaType::fromType<QObject*>(), ValueKind::Object},
        {QMetaType::fromType<int*>(), ValueKind::Pointer},
        {QMetaType::fromType<QList<int>>(), ValueKind::Sequence},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueKind(c.type), c.kind) << c.type.name();
        // The same lookup again: an answer remembered from the first call must equal the one
        // worked out.
        EXPECT_EQ(valueKind(c.type), c.kind) << c.type.name() << " (cached)";
    }
}
