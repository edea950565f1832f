/*
 * Converts between QColor and a packed colour with red in its lowest byte, and registers both
 * directions with QMetaType.
 */
#include "ColorConvert.h"

#include <mutex>

namespace vorn {

QColor toQColor(TColor c)
{
    const quint32 v = quint32(c.value);
    // 0x00FF8000 gives red 0, green 128 and blue 255; the top byte is dropped.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

TColor toTColor(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return TColor(qint32(quint32(rgb.red()) | (quint32(rgb.green()) << 8) | (quint32(rgb.blue()) << 16)));
}

void registerColorConverters()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QMetaType::registerConverter<TColor, QColor>([](TColor v) { return toQColor(v); });
        QMetaType::registerConverter<QColor, TColor>([](const QColor& v) { return toTColor(v); });
    });
}

} // namespace vorn
