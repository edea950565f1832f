#pragma once

#include <functional>

namespace vorn {

// Runs fn on the application's main thread and waits for it, at most timeoutMs and never past
// stop(); runs it at once on this thread when there is no application object or this is the main
// thread. An exception from fn is caught and tells failed, when given. A call not yet started when
// the wait ends never runs (one already started finishes). True when fn ran (an exception from it
// included), false when the wait ended first.
bool runOnMainThread(std::function<void()> fn, const std::function<bool()>& stop, int timeoutMs,
                     std::function<void()> failed = {});

} // namespace vorn
