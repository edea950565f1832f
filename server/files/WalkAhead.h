#pragma once

#include "FolderWalk.h"

#include <functional>

namespace vorn::files {

// As walkEntries, with the walk on a thread of its own (and a helper) running ahead of found and
// skipped, which are called on the caller's thread in the walk's order. The entries pass in
// batches through a queue bounded in bytes, so a walk never runs far ahead of a slow consumer.
// When found throws, the walk stops at its next entry and its thread has ended before the
// exception leaves walkAhead. The walk's own failure (the folder itself cannot be read) leaves
// walkAhead after every entry found before it. When no walk thread is free (a few at once in the
// process), the walk runs on the caller's thread.
void walkAhead(const QString& folder, const FileMask& mask, bool recurse, bool wantFolders,
               const std::function<void(const Entry& entry)>& found, const Skipped& skipped);

// As walkEntries on the caller's thread, with helper threads for the facts of a large folder
// (started only when one is met; none when no walk thread is free).
void walkHelped(const QString& folder, const FileMask& mask, bool recurse, bool wantFolders,
                const std::function<void(const Entry& entry)>& found, const Skipped& skipped);

// The walks holding walk threads at this moment.
int walksAhead();

} // namespace vorn::files
