#pragma once

#include <QString>
#include <cstdint>
#include <functional>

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

// Runs the calling thread's event loop until done() or the bound passes; says whether done.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace vorn::test
