#pragma once

#include "FormatSettings.h"
#include "RtlErrors.h"

#include <QString>

namespace vorn {

// Date and time text with the process's format settings, never the C library's locale.

// Formats days since 1899-12-30 with a date/time format: d dd ddd dddd, m mm mmm mmmm (minutes
// right after an hour), yy yyyy, h hh (12-hour with AMPM, am/pm, a/p), n nn, s ss, z zzz, "/" and
// ":" as the settings' separators, quoted text as it stands. Letters compare without case; Qt's
// H, HH and AP are understood too.
QString FormatDateTime(const QString& format, double days, const FormatSettings& settings = processFormatSettings());

// The short date, then a blank and the long time unless the time is exactly midnight.
QString DateTimeToStr(double days, const FormatSettings& settings = processFormatSettings());

// Reads a text that DateTimeToStr writes (the date in the short date format's order, the time as
// h[:mm[:ss[.zzz]]] with an optional AM or PM); raises EConvertError "'%s' is not a valid date and
// time" otherwise.
double StrToDateTime(const QString& text, const FormatSettings& settings = processFormatSettings());

} // namespace vorn
