#pragma once

#include "core/ValueTypes.h"

#include <QColor>

namespace vorn {

// 0x00BBGGRR <-> QColor (alpha ignored).
QColor toQColor(TColor c);
TColor toTColor(const QColor& c);

// Registers TColor <-> QColor with QMetaType. Idempotent and thread-safe.
void registerColorConverters();

} // namespace vorn
