#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace vorn {

// Room formatFloat needs: the longest text plus the slack of its 16-byte stores.
constexpr int kFloatTextMax = 48;

// General floating-point text with 15 significant digits, locale-independent: fixed notation when
// the rounded value is zero or 1E-4 <= |v| < 1E15, else "d.dddE[-]x"; "NAN", "INF", "-INF".
// The digits are the exactly rounded ones (halves to even): from exact integer arithmetic for
// 1E-8 <= |v| < 1E15, else from std::to_chars (scientific, precision 14); shaped in buf.
// Writes into buf (at least kFloatTextMax bytes, all of which it may use) and returns the length.
int formatFloat(double value, char* buf, char decimalSeparator = '.');

// Same, with the decimal separator of the thread's format settings.
QString floatToText(double value);
QString floatToText(double value, QChar decimalSeparator);

// Parses decimal text ("1.5", "-2E10", "NAN", "INF") with the given separator; false on bad text
// and on a value too large for a double. A value too small for one reads as zero.
bool textToFloat(QStringView text, double& value, QChar decimalSeparator);

// Plain ASCII number characters ("-1.5E-400") as a double, as from_chars reads them, except that a
// value too small for a double reads as zero; false on bad text and on a value too large.
bool decimalToDouble(const char* begin, const char* end, double& value);

// A number that is too large for a double only by its rounding to 15 significant digits, as
// formatFloat writes the largest ones ("1.79769313486232E308"): gives the largest double of its
// sign. False for any other text.
bool roundedMaxToDouble(QStringView text, QChar decimalSeparator, double& value);

} // namespace vorn
