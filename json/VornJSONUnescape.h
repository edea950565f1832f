#pragma once

#include <QString>

namespace vorn {

// Replaces the JSON escapes of a text: \\ \/ \b \f \n \r \t \" and \u with four hexadecimal digits
// (one UTF-16 unit). A backslash at the end raises "Unexpected end of string"; any other sequence
// raises "Invalid code at position N", N the 1-based position of its backslash.
// Works in place when the text is not shared.
QString unescapeJSONString(QString text);

// The same for 7-bit text given as bytes, in one pass.
QString unescapeJSONAscii(const char* bytes, qsizetype size);
// The same into out, which holds at least size units; returns the length of the result.
qsizetype unescapeJSONAsciiInto(const char* bytes, qsizetype size, char16_t* out);

} // namespace vorn
