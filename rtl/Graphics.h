#pragma once

#include "TPersistent.h"
#include "core/ValueTypes.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace vorn {

// A font description.
class TFont : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(TColor Color READ color WRITE setColor)
    Q_PROPERTY(QString Name READ name WRITE setName)
    Q_PROPERTY(int Size READ size WRITE setSize)
    Q_PROPERTY(TFontStyles Style READ style WRITE setStyle)
public:
    enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
    Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
    Q_FLAG(TFontStyles)

    Q_INVOKABLE explicit TFont(QObject* parent = nullptr);
    ~TFont() override;

    TColor color() const { return m_color; }
    void setColor(TColor c) { m_color = c; }
    const QString& name() const { return m_name; }
    void setName(const QString& n) { m_name = n; }
    int size() const { return m_size; }
    void setSize(int s) { m_size = s; }
    TFontStyles style() const { return m_style; }
    void setStyle(TFontStyles s) { m_style = s; }

    bool assign(const TPersistent* source) override;

private:
    TColor m_color{0};
    QString m_name = QStringLiteral("Tahoma");
    int m_size = 8;
    TFontStyles m_style;
};

// A raster image.
class TBitmap : public TPersistent {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TBitmap(QObject* parent = nullptr);
    ~TBitmap() override;

    const QImage& image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }
    bool isEmpty() const { return m_image.isNull(); }

    // The stream form: PNG.
    QByteArray saveToBytes() const;
    // False when the bytes are no readable image; the bitmap is then unchanged.
    bool loadFromBytes(const QByteArray& bytes);

    bool assign(const TPersistent* source) override;

private:
    QImage m_image;
};

// A picture holding a graphic (here a bitmap) or none.
class TPicture : public TPersistent {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TPicture(QObject* parent = nullptr);
    ~TPicture() override;

    // The graphic, null when the picture has none.
    TBitmap* graphic() const { return m_graphic; }
    QImage image() const;
    void setImage(const QImage& image);
    void clear();
    // No graphic, or an empty one.
    bool isEmpty() const { return !m_graphic || m_graphic->isEmpty(); }

    // The stream form: the graphic's PNG bytes, empty when the picture is empty.
    QByteArray saveToBytes() const;
    bool loadFromBytes(const QByteArray& bytes);

    bool assign(const TPersistent* source) override;

private:
    TBitmap* m_graphic = nullptr;
};

} // namespace vorn
