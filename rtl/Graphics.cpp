/*
 * Holds font, bitmap and picture values that copy through assign and, for images, convert to and
 * from bytes. A picture keeps its image in a TBitmap made on first need; without one it is empty.
 * assign answers false and leaves the target unchanged for a source of a type it cannot take.
 */
#include "Graphics.h"

#include <QBuffer>

namespace vorn {

TFont::TFont(QObject* parent)
    : TPersistent(parent)
{
}

TFont::~TFont() = default;

bool TFont::assign(const TPersistent* source)
{
    auto* other = qobject_cast<const TFont*>(source);
    // A null source also ends here, as qobject_cast passes null through.
    if (!other)
        return false;
    m_color = other->m_color;
    m_name = other->m_name;
    m_size = other->m_size;
    m_style = other->m_style;
    return true;
}

TBitmap::TBitmap(QObject* parent)
    : TPersistent(parent)
{
}

TBitmap::~TBitmap() = default;

QByteArray TBitmap::saveToBytes() const
{
    QByteArray out;
    // No image gives no bytes, which loadFromBytes refuses, so an empty bitmap does not read back.
    if (m_image.isNull())
        return out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    m_image.save(&buffer, "PNG");
    return out;
}

bool TBitmap::loadFromBytes(const QByteArray& bytes)
{
    // Decoded into a local first, so that unreadable bytes leave the current image in place.
    QImage image;
    if (!image.loadFromData(bytes))
        return false;
    m_image = image;
    return true;
}

bool TBitmap::assign(const TPersistent* source)
{
    if (auto* other = qobject_cast<const TBitmap*>(source)) {
        m_image = other->m_image;
        return true;
    }
    if (auto* picture = qobject_cast<const TPicture*>(source)) {
        m_image = picture->image();
        return true;
    }
    return false;
}

TPicture::TPicture(QObject* parent)
    : TPersistent(parent)
{
}

TPicture::~TPicture() = default;

QImage TPicture::image() const
{
    return m_graphic ? m_graphic->image() : QImage();
}

void TPicture::setImage(const QImage& image)
{
    // An existing bitmap is reused, so pointers to it stay valid across image changes.
    if (!m_graphic)
        m_graphic = new TBitmap(this);
    m_graphic->setImage(image);
}

void TPicture::clear()
{
    delete m_graphic;
    // Reset so that the next setImage makes a new bitmap.
    m_graphic = nullptr;
}

QByteArray TPicture::saveToBytes() const
{
    return m_graphic ? m_graphic->saveToBytes() : QByteArray();
}

bool TPicture::loadFromBytes(const QByteArray& bytes)
{
    QImage image;
    if (!image.loadFromData(bytes))
        return false;
    setImage(image);
    return true;
}

bool TPicture::assign(const TPersistent* source)
{
    if (auto* other = qobject_cast<const TPicture*>(source)) {
        // Emptiness is copied as the absence of a bitmap, not as a bitmap with a null image.
        if (other->m_graphic)
            setImage(other->image());
        else
            clear();
        return true;
    }
    if (auto* bitmap = qobject_cast<const TBitmap*>(source)) {
        setImage(bitmap->image());
        return true;
    }
    return false;
}

} // namespace vorn
