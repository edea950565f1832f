#pragma once

#include <QString>

#include <cstdint>

namespace vorn::test {

// The logging endpoint of this test process: a port on 127.0.0.1 that the process holds bound, and
// never listens on, for its whole life. No other process can bind it, so no test's logging server
// ever reads this process's records; a logger sending there finds the server absent.
QString ownLogServer();

// Points the logging facade at ownLogServer(), keeping its service; leaves a transport only where
// one was running. The tests' main does this first, so that nothing reaches the default endpoint,
// where the tests of the whole program listen.
void useOwnLogServer();

// The test's logging server on port is about to close: when the facade points at it, and this
// process has its own endpoint, the facade goes back to that, so that records sent later never
// reach whatever takes the port next.
void logServerClosing(uint16_t port);

} // namespace vorn::test
