/*
 * Copies a request body to a file descriptor in blocks of 1 MiB.
 */
#include "HttpExchange.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorn::rest {

namespace {

// A write may take only part of the data, so it repeats until all is out; an interrupted call is
// retried.
bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

qint64 HttpExchange::readBodyTo(int fd)
{
    std::vector<char> block(1024 * 1024);
    qint64 total = 0;
    for (;;) {
        const qint64 n = readBody(block.data(), qint64(block.size()));
        if (n < 0) {
            // Zero marks a failed read of the body, so a caller can tell it from a failed write.
            errno = 0;
            return -1;
        }
        if (n == 0)
            return total;
        if (!writeAll(fd, block.data(), n))
            return -1;
        total += n;
    }
}

} // namespace vorn::rest
