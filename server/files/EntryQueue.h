#pragma once

#include "FolderWalk.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace vorn::files {

// An entry of a walk as it waits to be consumed, or what the walk went around.
struct QueuedEntry {
    static constexpr qsizetype kSkipped = -1; // nameLength of a folder gone around: path is why
    QString path;
    qsizetype nameLength = 0; // the name is the end of the path
    PathFacts facts;
    qint64 folderSize = 0;
};
using EntryBatch = std::vector<QueuedEntry>;

// The bytes an entry holds while it waits.
inline std::size_t bytesOf(const QueuedEntry& e)
{
    return sizeof(QueuedEntry) + std::size_t(e.path.size()) * sizeof(QChar);
}

// Batches of entries from one walking thread to one consuming thread, at most maxBytes of them
// waiting (a batch larger than that alone still passes). The walker stops when told to; the
// consumer learns where the walk ended and why.
class EntryQueue {
public:
    explicit EntryQueue(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

    // Walker: waits while the queue is full; false (nothing queued) once the consumer stopped it.
    bool push(EntryBatch batch, std::size_t bytes);
    // Walker: no more batches; failure (may be null) is what ended the walk early.
    void finish(std::exception_ptr failure);

    // Consumer: the next batch, waiting for the walker; false at the end of the walk.
    bool pop(EntryBatch& batch);
    // Consumer: after pop() answered false, what ended the walk early, or null.
    std::exception_ptr failure() const;
    // Consumer: the walker stops at its next push().
    void stop();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<EntryBatch, std::size_t>> m_batches;
    std::size_t m_queued = 0;
    const std::size_t m_maxBytes;
    bool m_finished = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
};

} // namespace vorn::files
