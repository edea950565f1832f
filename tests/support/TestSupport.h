#pragma once

#include <QString>
#include <cstdint>

namespace vorn::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freePort();

// Folder of the third-party test data shared beside the repository.
QString testDataDir();

// Root of the source tree.
QString sourceDir();

// A file name no other program has: prefix and 16 random hexadecimal digits.
QString uniqueName(const QString& prefix);

// The executable at from under name in folder: a hard link, or a copy across file systems; empty
// when neither can be made.
QString executableCopy(const QString& from, const QString& folder, const QString& name);

} // namespace vorn::test
