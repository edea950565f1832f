#pragma once

namespace vorn {

// The general 15-digit float text of formatFloat (core/FloatText.h), byte for byte: from the value
// scaled by an exact power of ten (the product kept exactly as two doubles) or from the shortest
// round-trip digits where these decide the rounding, and by formatFloat itself where they do not.
// buf needs kFloatTextMax bytes; returns the length.
int formatJSONFloat(double value, char* buf, char decimalSeparator);

} // namespace vorn
