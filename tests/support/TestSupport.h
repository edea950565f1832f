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

} // namespace vorn::test
