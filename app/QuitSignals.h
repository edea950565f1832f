#pragma once

#include <functional>

namespace vorn {

// Catches SIGTERM and SIGINT from here on: the handler only writes a byte to a pipe, so a signal
// that comes while the program starts waits there instead of ending the process. Call on the
// first line of main.
void installQuitSignals();

// Calls handler once, on the main thread through the event loop, for the first SIGTERM or SIGINT,
// one that came before this call included. Call once the program has reached a point where it
// can shut down in order and the application object exists.
void onQuitSignal(std::function<void()> handler);

} // namespace vorn
