/*
 * Checks which kind typeKind gives for a meta type, using only the type and no value.
 */
#include "rtl/Events.h"
#include "rtl/TypeKinds.h"
#include "core/ValueTypes.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace vorn;

TEST(TypeKinds, KindsByTypeAlone)
{
    // Wrapped types follow their meaning: a date counts as a float and a colour as an integer. A
    // bool is an enumeration, text and bytes have separate string kinds, and an invalid meta type
    // is unknown.
    const struct {
        QMetaType type;
        TTypeKind kind;
    } cases[] = {
        {QMetaType(), tkUnknown},
        {QMetaType::fromType<bool>(), tkEnumeration},
        {QMetaType::fromType<Qt::AlignmentFlag>(), tkEnumeration},
        {QMetaType::fromType<int>(), tkInteger},
        {QMetaType::fromType<qint64>(), tkInt64},
        {QMetaType::fromType<TDateTime>(), tkFloat},
        {QMetaType::fromType<TColor>(), tkInteger},
        {QMetaType::fromType<QString>(), tkUString},
        {QMetaType::fromType<QByteArray>(), tkLString},
        {QMetaType::fromType<TMethod>(), tkMethod},
        {QMetaType::fromType<QObject*>(), tkClass},
        {QMetaType::fromType<QUuid>(), tkRecord},
        {QMetaType::fromType<QStringList>(), tkDynArray},
        {QMetaType::fromType<QList<int>>(), tkDynArray},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typeKind(c.type), c.kind) << c.type.name();
}
