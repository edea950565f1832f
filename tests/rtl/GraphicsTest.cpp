// Fonts copied with assign; bitmaps and pictures in their stream form and copied into each other.

#include "rtl/Graphics.h"

#include <QMetaProperty>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Each published property of a font, by name, with its value.
QVariantMap fontProperties(const TFont& font)
{
    // The map sorts by name, so two fonts compare equal whatever order their properties were read
    // in, and keys() comes out alphabetical.
    QVariantMap values;
    const QMetaObject* meta = font.metaObject();
    // Counting starts at TFont's own offset, which leaves out what its base classes publish, such
    // as objectName. It ends at the count of the font's real class, so a descendant's properties
    // would be read too.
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
    // No style, each flag alone, one mixed pair and the full set: a flag that is dropped, added or
    // swapped in the copy shows up in at least one round.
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
        // With bold as the style, the target starts as italic, underlined and struck out, so the
        // copy must both set and clear bits to pass.
        target.setStyle(all & ~style); // every bit the other way
        const QVariantMap before = fontProperties(target);
        const QVariantMap wanted = fontProperties(source);
        // The exact list of names makes the test fail when a font gains a published property,
        // until the source above gives that property a value too.
        ASSERT_EQ(wanted.keys(), (QStringList{"Color", "Name", "Size", "Style"}));
        // Without this check, a property that already had the wanted value in the target would
        // pass even if assign skipped it.
        for (const QString& name : wanted.keys())
            ASSERT_NE(before.value(name), wanted.value(name)) << name.toStdString();

        ASSERT_TRUE(target.assign(&source));
        EXPECT_EQ(target.style(), style);
        EXPECT_EQ(fontProperties(target), wanted);
        EXPECT_EQ(fontProperties(source), wanted) << "the source is left as it was";

        // The refusal comes after a good copy, so the values to be kept are known ones and not the
        // defaults of a new font.
        TPicture picture;
        EXPECT_FALSE(target.assign(&picture));
        EXPECT_EQ(fontProperties(target), wanted);
    }
}

namespace {

// A small image with a pixel of its own in each place.
QImage sampleImage()
{
    // ARGB32 holds colours not multiplied by alpha, so the half-transparent pixels keep their
    // exact values. The pixel at x=2, y=1 becomes red 80, green 100, blue 7, alpha 155; no alpha
    // falls below 155.
    QImage image(3, 2, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(40 * x, 100 * y, 7, 255 - 50 * x));
    return image;
}

// Both images are brought to one format first, since a decoded image may be stored in another
// format than the one it was made in and a plain comparison would then differ.
bool samePixels(const QImage& a, const QImage& b)
{
    return a.size() == b.size()
        && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(BitmapAndPicture, StreamFormIsPngAndBytesThatAreNoImageChangeNothing)
{
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.isEmpty());
    // An empty bitmap gives no bytes at all, not a PNG of nothing.
    EXPECT_TRUE(bitmap.saveToBytes().isEmpty());
    const QByteArray junk("no image at all");
    EXPECT_FALSE(bitmap.loadFromBytes(junk));
    EXPECT_TRUE(bitmap.isEmpty());

    bitmap.setImage(sampleImage());
    const QByteArray png = bitmap.saveToBytes();
    // The escape ends after 89 because P is no hexadecimal digit; these four bytes open the PNG
    // signature.
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    // The same junk as before, now against a bitmap that holds an image: a failed load must not
    // clear what is there.
    EXPECT_FALSE(bitmap.loadFromBytes(junk));
    EXPECT_TRUE(samePixels(bitmap.image(), sampleImage()));
    TBitmap back;
    // PNG loses nothing, alpha included, so the pixels can be compared exactly.
    ASSERT_TRUE(back.loadFromBytes(png));
    EXPECT_TRUE(samePixels(back.image(), sampleImage()));

    TPicture picture;
    EXPECT_TRUE(picture.isEmpty());
    EXPECT_EQ(picture.graphic(), nullptr);
    EXPECT_TRUE(picture.saveToBytes().isEmpty());
    // A load that fails must not leave an empty graphic behind in a picture that had none.
    EXPECT_FALSE(picture.loadFromBytes(junk));
    EXPECT_EQ(picture.graphic(), nullptr);
    ASSERT_TRUE(picture.loadFromBytes(png));
    EXPECT_FALSE(picture.isEmpty());
    EXPECT_TRUE(samePixels(picture.image(), sampleImage()));
    // Compared byte for byte: a picture loaded from a bitmap's PNG saves the same stream as that
    // bitmap did.
    EXPECT_EQ(picture.saveToBytes(), png);
    EXPECT_FALSE(picture.loadFromBytes(junk));
    EXPECT_TRUE(samePixels(picture.image(), sampleImage()));

    picture.setImage(QImage()); // a graphic without an image
    // Being empty and having no graphic are two states. After a null image is set, the graphic
    // exists but the picture counts as empty; only clear() takes the graphic away.
    ASSERT_NE(picture.graphic(), nullptr);
    EXPECT_TRUE(picture.isEmpty());
    picture.clear();
    EXPECT_EQ(picture.graphic(), nullptr);
}

TEST(BitmapAndPicture, EachTakesTheOthersImageAndNoFont)
{
    TBitmap bitmap;
    bitmap.setImage(sampleImage());
    TPicture picture;
    // The picture has no graphic yet, so assigning a bitmap has to give it one.
    EXPECT_TRUE(picture.assign(&bitmap));
    EXPECT_TRUE(samePixels(picture.image(), sampleImage()));

    TBitmap copy;
    EXPECT_TRUE(copy.assign(&bitmap));
    EXPECT_TRUE(samePixels(copy.image(), sampleImage()));
    TBitmap fromPicture;
    // The other direction: a bitmap takes the image out of the picture's graphic.
    EXPECT_TRUE(fromPicture.assign(&picture));
    EXPECT_TRUE(samePixels(fromPicture.image(), sampleImage()));

    TPicture other;
    EXPECT_TRUE(other.assign(&picture));
    EXPECT_TRUE(samePixels(other.image(), sampleImage()));
    // Equal pixels but separate graphics. If the two shared one, changing or freeing it through
    // one picture would reach the other.
    EXPECT_NE(other.graphic(), picture.graphic());
    TPicture none;
    EXPECT_TRUE(other.assign(&none)); // a picture without a graphic empties it
    EXPECT_EQ(other.graphic(), nullptr);

    TFont font;
    // A font is refused by both classes, and the image each already held stays.
    EXPECT_FALSE(picture.assign(&font));
    EXPECT_FALSE(bitmap.assign(&font));
    EXPECT_TRUE(samePixels(picture.image(), sampleImage()));
    EXPECT_TRUE(samePixels(bitmap.image(), sampleImage()));
}
