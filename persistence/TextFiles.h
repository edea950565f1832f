#pragma once

#include <QString>

namespace vorn {

// The whole text of a file: a byte-order mark (UTF-8, UTF-16 LE or BE) selects the encoding,
// without one the bytes are read in the system code page. Raises vorn::Exception when the file
// cannot be read.
QString readTextFile(const QString& fileName);

// Replaces the file with text as UTF-8 without a byte-order mark; the old file stays whole until
// the new one is complete. Raises vorn::Exception when the file cannot be written.
void writeTextFile(const QString& fileName, const QString& text);

// Whether a name joined under a fixed folder would land outside it: an absolute name ("/" or "\"
// first) or one whose ".." parts climb above the folder. "\" counts as a separator.
bool nameLeavesFolder(const QString& name);

} // namespace vorn
