// Fonts copied with assign.

#include "rtl/Graphics.h"

#include <QMetaProperty>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Each published property of a font, by name, with its value.
QVariantMap fontProperties(const TFont& font)
{
    QVariantMap values;
    const QMetaObject* meta = font.metaObject();
    for (int i = TFont::staticMetaObject.propertyOffset(); i < meta->propertyCount(); ++i)
        values.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).read(&font));
    return values;
}

} // namespace

// Every published property, the style in each of its forms, is copied over a font whose every
// property differs; a source that is no font copies nothing.
TEST(FontAssign, CopiesEveryPropertyTheStyleIncluded)
{
    using S = TFont::TFontStyles;
    const S all = S(TFont::fsBold | TFont::fsItalic | TFont::fsUnderline | TFont::fsStrikeOut);
    const S styles[] = {S(), S(TFont::fsBold), S(TFont::fsItalic), S(TFont::fsUnderline), S(TFont::fsStrikeOut),
        S(TFont::fsBold | TFont::fsStrikeOut), all};
    for (const S style : styles) {
        SCOPED_TRACE(int(style));
        TFont source;
        source.setColor(TColor(0x0000FF));
        source.setName(QStringLiteral("Segoe UI"));
        source.setSize(11);
        source.setStyle(style);
        TFont target;
        target.setStyle(all & ~style); // every bit the other way
        const QVariantMap before = fontProperties(target);
        const QVariantMap wanted = fontProperties(source);
        ASSERT_EQ(wanted.keys(), (QStringList{"Color", "Name", "Size", "Style"}));
        for (const QString& name : wanted.keys())
            ASSERT_NE(before.value(name), wanted.value(name)) << name.toStdString();

        ASSERT_TRUE(target.assign(&source));
        EXPECT_EQ(target.style(), style);
        EXPECT_EQ(fontProperties(target), wanted);
        EXPECT_EQ(fontProperties(source), wanted) << "the source is left as it was";

        TPicture picture;
        EXPECT_FALSE(target.assign(&picture));
        EXPECT_EQ(fontProperties(target), wanted);
    }
}
