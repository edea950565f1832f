#pragma once

#include <functional>

namespace vorn {

// Turns SIGTERM and SIGINT into a call on the main thread (through the event loop), so the
// program can close its window and shut down in order. Call once, after the application object
// exists.
void onQuitSignal(std::function<void()> handler);

} // namespace vorn
