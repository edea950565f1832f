#pragma once

namespace vorn {

// The general 15-digit float text of formatFloat (core/FloatText.h), byte for byte, computed from
// the shortest round-trip digits where they decide the rounding and from the exact value only
// where they do not. buf needs kFloatTextMax bytes; returns the length.
int formatJSONFloat(double value, char* buf, char decimalSeparator);

} // namespace vorn
