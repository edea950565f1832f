/*
 * Runs a folder walk with extra threads, either ahead of its consumer or only with helpers for the
 * facts. In walkAhead(), the thread in walkInto() packs entries and skip messages into batches and
 * pushes them to an EntryQueue, while the caller pops them and calls found and skipped. Both entry
 * points first take a slot from a process-wide counter and fall back to a plain walkEntries()
 * without one. A failure of the walk travels through the queue and is rethrown after the last
 * batch.
 */
#include "WalkAhead.h"

#include "EntryQueue.h"
#include "SideThread.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace vorn::files {

namespace {

constexpr int kMaxWalks = 4;
constexpr std::size_t kHelpers = 2; // threads that help each walk ask for facts
constexpr std::size_t kBatchEntries = 256;
constexpr std::size_t kBatchBytes = 128 * 1024;
constexpr std::size_t kQueueBytes = 1024 * 1024;

std::atomic<int> g_walksAhead{0};

// One of the few walk threads, held while the walk runs.
class WalkThreadSlot {
public:
    // Counts first and checks the old value, so two threads can't both take the last slot. With
    // four held, a fifth caller reads 4, holds nothing and takes its 1 back.
    WalkThreadSlot() : m_held(g_walksAhead.fetch_add(1) < kMaxWalks)
    {
        if (!m_held)
            g_walksAhead.fetch_sub(1);
    }
    ~WalkThreadSlot()
    {
        if (m_held)
            g_walksAhead.fetch_sub(1);
    }
    WalkThreadSlot(const WalkThreadSlot&) = delete;
    WalkThreadSlot& operator=(const WalkThreadSlot&) = delete;
    explicit operator bool() const { return m_held; }

private:
    bool m_held;
};

// Thrown through the walk when the consumer stopped it.
struct Stopped {};

// The threads that help one walk, each started when it is first needed.
class Helpers {
public:
    Helpers()
    {
        for (std::size_t i = 0; i < kHelpers; ++i)
            m_pointers.push_back(&m_threads[i]);
    }
    const std::vector<WalkHelper*>& get() const { return m_pointers; }

private:
    SideThread m_threads[kHelpers];
    std::vector<WalkHelper*> m_pointers;
};

void walkInto(EntryQueue& queue, const QString& folder, const FileMask& mask, bool recurse, bool wantFolders)
{
    std::exception_ptr failure;
    EntryBatch batch;
    std::size_t bytes = 0;
    try {
        // Declared inside the try block, so the helper threads have been joined before the queue
        // is finished below.
        const Helpers helpers;
        batch.reserve(kBatchEntries);
        const auto queued = [&](QueuedEntry e) {
            batch.push_back(std::move(e));
            bytes += bytesOf(batch.back());
            if (batch.size() >= kBatchEntries || bytes >= kBatchBytes) {
                // The exchanges leave an empty batch and a zero count behind, whether or not the
                // push succeeds.
                if (!queue.push(std::exchange(batch, EntryBatch()), std::exchange(bytes, 0)))
                    throw Stopped{};
                batch.reserve(kBatchEntries);
            }
        };
        walkEntries(folder, mask, recurse, wantFolders,
                    [&](const Entry& e) { queued({e.path, e.name.size(), e.facts, e.folderSize}); },
                    [&](const QString& why) { queued({why, QueuedEntry::kSkipped, {}, 0}); }, helpers.get());
    } catch (const Stopped&) {
        queue.finish(nullptr);
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The entries found before the end, a failure too, go first.
    if (!batch.empty())
        queue.push(std::move(batch), bytes);
    queue.finish(std::move(failure));
}

} // namespace

void walkAhead(const QString& folder, const FileMask& mask, bool recurse, bool wantFolders,
               const std::function<void(const Entry& entry)>& found, const Skipped& skipped)
{
    // Declared first and so released last: the slot stays taken until the walk thread has been
    // joined.
    WalkThreadSlot slot;
    EntryQueue queue(kQueueBytes);
    std::thread walker;
    if (slot) {
        try {
            // The queue and the mask are borrowed, not copied, which holds because Join ends the
            // thread before this function returns or throws.
            walker = std::thread(walkInto, std::ref(queue), folder, std::cref(mask), recurse, wantFolders);
        } catch (const std::system_error&) {
        }
    }
    if (!walker.joinable()) {
        walkEntries(folder, mask, recurse, wantFolders, found, skipped);
        return;
    }
    // However the consuming ends, the walk ends with it.
    struct Join {
        EntryQueue& queue;
        std::thread& walker;
        ~Join()
        {
            // The stop must come first, as join() alone would wait for a walk that may itself be
            // waiting for room in the queue.
            queue.stop();
            walker.join();
        }
    } join{queue, walker};
    EntryBatch batch;
    Entry entry;
    while (queue.pop(batch)) {
        for (QueuedEntry& q : batch) {
            if (q.nameLength == QueuedEntry::kSkipped) {
                skipped(q.path);
                continue;
            }
            entry.path = std::move(q.path);
            // The name is a view into entry.path, so the path must be moved in first, and the view
            // lasts only until the next entry. A path "/a/bc.txt" with length 6 gives "bc.txt".
            entry.name = QStringView(entry.path).right(q.nameLength);
            entry.facts = q.facts;
            entry.folderSize = q.folderSize;
            found(entry);
        }
    }
    if (const std::exception_ptr failure = queue.failure())
        std::rethrow_exception(failure);
}

void walkHelped(const QString& folder, const FileMask& mask, bool recurse, bool wantFolders,
                const std::function<void(const Entry& entry)>& found, const Skipped& skipped)
{
    WalkThreadSlot slot;
    if (!slot) {
        walkEntries(folder, mask, recurse, wantFolders, found, skipped);
        return;
    }
    const Helpers helpers;
    walkEntries(folder, mask, recurse, wantFolders, found, skipped, helpers.get());
}

int walksAhead()
{
    return g_walksAhead.load();
}

} // namespace vorn::files
