#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace vorn {

// Longest text formatFloat can produce, plus room.
constexpr int kFloatTextMax = 32;

// General floating-point text with 15 significant digits, locale-independent: fixed notation when
// the rounded value is zero or 1E-4 <= |v| < 1E15, else "d.dddE[-]x"; "NAN", "INF", "-INF".
// Writes into buf (at least kFloatTextMax bytes) and returns the length.
int formatFloat(double value, char* buf, char decimalSeparator = '.');

// The same text from the exactly rounded digits alone: slower, the reference formatFloat must match.
int formatFloatExact(double value, char* buf, char decimalSeparator = '.');

// Same, with the decimal separator of the thread's format settings.
QString floatToText(double value);
QString floatToText(double value, QChar decimalSeparator);

// Parses decimal text ("1.5", "-2E10", "NAN", "INF") with the given separator; false on bad text.
bool textToFloat(QStringView text, double& value, QChar decimalSeparator);

} // namespace vorn
