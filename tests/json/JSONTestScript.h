#pragma once

#include "json/VornJSONReader.h"
#include "json/VornJSONWriter.h"

#include <QString>
#include <QStringList>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace vorn::test {

// Runs a writer script: tokens separated by blanks: "{" "}" "[" "]", "n:Name" (WriteName),
// "s:text" (WriteString, "\s" for a blank), "r:text" (WriteRawString), "i:5", "d:0.1", "true",
// "false", "null", "o:Items.Item0" (sets fObjName), "close". Returns the text written, or
// "EClass: message" when a call throws. paths, when given, receives fFullName after every token.
QString runWriter(const QString& script, int indent = 0, QStringList* paths = nullptr);

// Walks a whole document with Peek and the matching Read calls: "{" "}" "[" "]" "N:name" "S:text"
// "#:number" "true" "false" "null", joined by blanks; or "EClass: message" at the first error.
// With typedNumbers, numbers are taken with ReadDouble ("#:" and the general float text).
QString walkReader(VornJSONReader& reader, bool typedNumbers = false);
QString walkReader(const QByteArray& json, bool typedNumbers = false);

// "EClass: message" of the exception in flight.
QString describeCurrentException();

} // namespace vorn::test
