// Logging throughput and caller latency: P producer threads send text records through a per-class
// logger to a ROUTER peer (in-process, or --endpoint tcp://HOST:PORT for an outside one), then the
// same with no peer at all. Then the delivery latency at a low rate: one record every 10 ms, timed
// from the Send call to its arrival at the peer.
//
//   bench_logging [--records N] [--threads 1,4,8] [--endpoint tcp://HOST:PORT] [--paced N]

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include "rtl/TStringList.h"

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vorn;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the records that arrive at a ROUTER socket.
class Peer {
public:
    // The thread starts last, once the socket is bound and the endpoint stored. From then on only
    // that thread uses the socket, since a ZeroMQ socket must not be used by two threads at once.
    Peer() : m_socket(m_context, zmq::socket_type::router)
    {
        // With no linger time, closing the socket does not wait for messages still unsent.
        m_socket.set(zmq::sockopt::linger, 0);
        // Zero means no limit on the receive queue, so the peer does not hold back the sender
        // through a full queue. It must be set before bind to apply to the connections made there.
        m_socket.set(zmq::sockopt::rcvhwm, 0);
        // The asterisk lets the system choose a free port, so several peers can follow one another
        // without a clash; the address actually bound is read back in the next step.
        m_socket.bind("tcp://127.0.0.1:*");
        m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
        m_thread = std::thread([this] { run(); });
    }
    ~Peer()
    {
        // The flag must be set before the join, or run would not end. An idle thread notices it
        // within one poll of 20 ms; a busy one first empties the socket.
        m_stop = true;
        m_thread.join();
    }
    const std::string& endpoint() const { return m_endpoint; }
    // Counts whole messages, not frames, and includes the one that arrives on connecting before
    // any record is sent; callers that count records subtract it.
    long received() const { return m_received.load(); }
    // Arrival times of the messages from now on.
    void startStamping()
    {
        // Clearing and switching on happen under one lock, so no older arrival can slip into the
        // new list.
        std::lock_guard lock(m_stampLock);
        m_arrivals.clear();
        m_stamping = true;
    }
    std::vector<Clock::time_point> arrivals()
    {
        // Returns a copy made under the lock, as the receiving thread may still be appending.
        std::lock_guard lock(m_stampLock);
        return m_arrivals;
    }

private:
    // Waits up to 20 ms for input, then takes everything that is there before polling again. The
    // short wait keeps the stop flag in view without a busy loop.
    void run()
    {
        while (!m_stop) {
            zmq::pollitem_t item{m_socket.handle(), 0, ZMQ_POLLIN, 0};
            zmq::poll(&item, 1, std::chrono::milliseconds(20));
            // revents does not change inside this loop; the loop ends when a receive without
            // waiting finds nothing.
            while (item.revents & ZMQ_POLLIN) {
                // A ROUTER socket puts the sender's identity in front of each message, so a record
                // has several frames; reading them together makes it count as one.
                std::vector<zmq::message_t> parts;
                if (!zmq::recv_multipart(m_socket, std::back_inserter(parts), zmq::recv_flags::dontwait))
                    break;
                // Taken before the lock, so time spent waiting for it does not count as delivery
                // time.
                const auto now = Clock::now();
                {
                    std::lock_guard lock(m_stampLock);
                    if (m_stamping)
                        m_arrivals.push_back(now);
                }
                // Raised after the stamp is stored, so a message seen in the count already has its
                // arrival time when stamping is on.
                m_received.fetch_add(1);
            }
        }
    }

    // Declared before the socket, so it is built first and destroyed last; a context cannot finish
    // closing while one of its sockets is open.
    zmq::context_t m_context{1};
    zmq::socket_t m_socket;
    std::string m_endpoint;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_received{0};
    // Guards m_stamping and m_arrivals, which the measuring thread and the receiving thread share;
    // the two atomics need no lock.
    std::mutex m_stampLock;
    bool m_stamping = false;
    std::vector<Clock::time_point> m_arrivals;
};

// Takes the second field of statm, the resident pages, and converts it: 2500 pages of 4096 bytes
// are 10,000 KiB. Returns 0 if the file cannot be opened or read as expected.
long currentRssKiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The high-water mark of the whole process, which Linux gives in KiB. It does not fall when memory
// is released, so it covers all phases run so far.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Run {
    // In microseconds and in ascending order once produce returns; percentile and the readings of
    // the maximum through back() depend on that order.
    std::vector<double> latenciesUs;
    double seconds = 0;
    long voluntarySwitches = 0;   // the producers waited (a lock, I/O)
    long involuntarySwitches = 0; // the producers were preempted
};

// P threads, N records each; every call timed. With control set each call is a 1 us busy wait
// instead, which shows the machine's own scheduling noise over a run of the same length.
Run produce(int producers, long records, bool control = false)
{
    Run run;
    // Each thread writes to its own list and so needs no lock. The outer vector has its full size
    // before the first thread starts, which keeps the threads' references valid.
    std::vector<std::vector<double>> perThread(static_cast<size_t>(producers));
    std::vector<std::thread> threads;
    // ready and go form a starting gate: the threads report in, spin until go is set and then
    // begin together, so thread creation is not part of the measured time.
    std::atomic<int> ready{0};
    std::atomic<long> voluntary{0};
    std::atomic<long> involuntary{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < producers; ++t)
        threads.emplace_back([&, t] {
            TStringList source; // logs through the logger of its class, looked up on each call
            const QVariant text(QStringLiteral("benchmark record with a little text in it"));
            auto& lat = perThread[size_t(t)];
            // Reserving up front keeps reallocations of this list out of the loop, where they
            // would disturb the calls being timed and the switch counts.
            lat.reserve(size_t(records));
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            rusage before{};
            // Counts for this thread only, read just before and after the loop, so the difference
            // leaves out waiting at the starting gate.
            getrusage(RUSAGE_THREAD, &before);
            for (long i = 0; i < records; ++i) {
                const auto start = Clock::now();
                if (control)
                    while (Clock::now() - start < std::chrono::microseconds(1)) {
                    }
                else
                    ostel(&source)->Send(text, vornNormal);
                // The end time is taken before push_back stores it, so the bookkeeping stays out
                // of the latency.
                lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            voluntary.fetch_add(after.ru_nvcsw - before.ru_nvcsw);
            involuntary.fetch_add(after.ru_nivcsw - before.ru_nivcsw);
        });
    while (ready.load() < producers)
        std::this_thread::yield();
    // The clock is read before the gate opens, so no producer's work can precede the start. The
    // end is the moment the last thread has been joined.
    const auto start = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.voluntarySwitches = voluntary.load();
    run.involuntarySwitches = involuntary.load();
    for (auto& lat : perThread)
        run.latenciesUs.insert(run.latenciesUs.end(), lat.begin(), lat.end());
    // Sorting the merged list gives percentiles over all calls of all producers, not an average of
    // per-thread values.
    std::sort(run.latenciesUs.begin(), run.latenciesUs.end());
    return run;
}

// One record every 10 ms through a per-class logger to an in-process peer: the time from each
// Send call to the record's arrival, sorted.
std::vector<double> pacedDeliveryUs(int count)
{
    // Lives until the function returns, so the link is disconnected at the end while its peer
    // still exists.
    Peer peer;
    VornLog::Disconnect();
    VornLog::Connect(QString::fromStdString(peer.endpoint()), QStringLiteral("bench"));
    // Nothing has been logged yet, so the first message comes from connecting itself and shows
    // that the link is up. Without this wait the first latencies would include the time to
    // connect.
    while (peer.received() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Leaves time for anything else sent on connecting to arrive before stamping starts, as it
    // would otherwise be taken for the first record.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.startStamping();
    TStringList source;
    const QVariant text(QStringLiteral("paced record"));
    std::vector<Clock::time_point> sent;
    sent.reserve(size_t(count));
    // Due times are fixed steps from one start, so a late wake-up does not shift the records after
    // it: 300 records span about 3 s.
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        // Taken before the call, so the latency includes the time spent in Send as well as the way
        // to the peer.
        sent.push_back(Clock::now());
        ostel(&source)->Send(text, vornNormal);
    }
    // Waits for the last records for 3 s at most, so a lost one cannot hold up the program.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (peer.arrivals().size() < size_t(count) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<Clock::time_point> arrived = peer.arrivals();
    std::vector<double> us;
    // Arrival i is paired with send i by position, which relies on records arriving in the order
    // sent with none missing in between. With fewer arrivals the result is shorter, and the caller
    // prints its size.
    for (size_t i = 0; i < sent.size() && i < arrived.size(); ++i)
        us.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
    std::sort(us.begin(), us.end());
    VornLog::Disconnect();
    return us;
}

long overOneMs(const Run& run)
{
    return long(std::count_if(run.latenciesUs.begin(), run.latenciesUs.end(), [](double us) { return us > 1000; }));
}

// Takes the element at index p times the size, rounded down: for 300 values, 0.5 gives index 150.
// The cap keeps p = 1 at the last element, and an empty list gives 0.
double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    long records = 100000;
    int paced = 300;
    std::vector<int> producerCounts{1, 4, 8};
    std::string outside;
    // Options come in pairs of name and value. A last argument without a partner is left out, and
    // an unknown name is skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records"))
            records = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--paced"))
            paced = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--endpoint"))
            outside = argv[i + 1];
        else if (!std::strcmp(argv[i], "--threads")) {
            // The given list replaces the default of 1, 4 and 8 producers instead of adding to it.
            producerCounts.clear();
            for (const QString& n : QString::fromLatin1(argv[i + 1]).split(u','))
                producerCounts.push_back(n.toInt());
        }
    }
    VornLog::SetLogLevel(TvlLogLevel::Info);
    std::printf("records per producer: %ld, queue limit %lld\n", records, (long long)TvlLinkLogger::kQueueLimit);

    std::printf("\n%-10s %10s %10s %10s %8s %12s %14s %10s\n", "producers", "p50 us", "p99 us", "max us", ">1ms",
                "calls/s", "end-to-end/s", "dropped");
    // Each producer count gets a new connection and, without an outside endpoint, a new peer, so
    // the message count starts from zero for each row.
    for (int producers : producerCounts) {
        std::unique_ptr<Peer> peer;
        QString endpoint = QString::fromStdString(outside);
        if (outside.empty()) {
            peer = std::make_unique<Peer>();
            endpoint = QString::fromStdString(peer->endpoint());
        }
        VornLog::Disconnect();
        VornLog::Connect(endpoint, QStringLiteral("bench"));
        if (peer)
            while (peer->received() < 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The counter runs on across connections, so the drops of one run are the difference of
        // two readings.
        const uint64_t droppedBefore = VornLog::droppedCount();
        const auto start = Clock::now();
        Run run = produce(producers, records);
        const uint64_t dropped = VornLog::droppedCount() - droppedBefore;
        // With 4 producers of 100,000 records and 2000 dropped, 398,000 are expected at the peer.
        const long expected = long(producers) * records - long(dropped);
        double endToEnd = 0;
        if (peer) {
            // Wait for every record that was not dropped.
            auto last = Clock::now();
            long seen = peer->received();
            // Subtracts the message that came on connecting. The 3 s limit runs from the last
            // arrival seen, so a slow but steady delivery is waited for and a stalled one is given
            // up.
            while (peer->received() - 1 < expected && Clock::now() - last < std::chrono::seconds(3)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (peer->received() != seen) {
                    seen = peer->received();
                    last = Clock::now();
                }
            }
            // Ends at the last arrival noticed, not at the end of the wait, so a 3 s timeout does
            // not lower the rate.
            const double seconds = std::chrono::duration<double>(last - start).count();
            endToEnd = double(peer->received() - 1) / seconds;
        }
        std::printf(peer ? "%-10d %10.2f %10.2f %10.1f %8ld %12.0f %14.0f %10llu\n"
                         : "%-10d %10.2f %10.2f %10.1f %8ld %12.0f %14.0f %10llu (outside peer: end to end not counted)\n",
                    producers,
                    percentile(run.latenciesUs, 0.5), percentile(run.latenciesUs, 0.99),
                    run.latenciesUs.empty() ? 0 : run.latenciesUs.back(), overOneMs(run),
                    double(producers * records) / run.seconds, endToEnd, (unsigned long long)dropped);
        // Comes before the peer is destroyed at the end of this pass, so the link does not outlive
        // what it is connected to.
        VornLog::Disconnect();
    }

    // No peer: nothing listens at the endpoint.
    std::string deadEndpoint;
    {
        // Binding finds a port that was free, and leaving the block closes it again, which leaves
        // a well-formed endpoint with no listener.
        Peer probe;
        deadEndpoint = probe.endpoint();
    }
    VornLog::Disconnect();
    VornLog::Connect(QString::fromStdString(deadEndpoint), QStringLiteral("bench"));
    const long rssBefore = currentRssKiB();
    const uint64_t droppedBefore = VornLog::droppedCount();
    Run run = produce(4, records);
    const long rssAfterFirst = currentRssKiB();
    // The second run shows whether memory keeps growing once the first has filled the queue. The
    // first run's latencies are still held then: 400,000 doubles, or 3.2 MB, at the default record
    // count.
    Run again = produce(4, records);
    std::printf("\nno peer, 4 producers x %ld records, twice: max %.1f us, p99 %.2f us, calls over 1 ms: %ld, "
                "dropped %llu, queued %lld\n",
                records, std::max(run.latenciesUs.back(), again.latenciesUs.back()),
                std::max(percentile(run.latenciesUs, 0.99), percentile(again.latenciesUs, 0.99)),
                overOneMs(run) + overOneMs(again), (unsigned long long)(VornLog::droppedCount() - droppedBefore),
                (long long)VornLog::Logger()->queuedCount());
    std::printf("producers' context switches: %ld waiting, %ld preempted\n",
                run.voluntarySwitches + again.voluntarySwitches, run.involuntarySwitches + again.involuntarySwitches);
    std::printf("resident memory: %ld KiB before, %ld KiB after the first run, %ld KiB after the second "
                "(the timing buffers of the runs included); peak %ld KiB\n",
                rssBefore, rssAfterFirst, currentRssKiB(), peakRssKiB());

    // Large records with no peer: the byte limit holds the memory, socket included.
    {
        VornLog::Disconnect();
        VornLog::Connect(QString::fromStdString(deadEndpoint), QStringLiteral("bench"));
        // The 25,000 blocks of 65,536 bytes offered below come to about 1.6 GB, so memory use well
        // under that shows the limit at work.
        const QByteArray block(64 * 1024, 'x');
        const long rssStart = currentRssKiB();
        const uint64_t droppedStart = VornLog::droppedCount();
        int64_t most = 0;
        const int count = 25000;
        for (int i = 0; i < count; ++i) {
            VornLog::Send(QStringLiteral("big"), block);
            // Sampled after each send, so the figure is the highest value seen at those points.
            most = std::max(most, VornLog::Logger()->heldBytes());
        }
        // Gives work in the background 300 ms to settle before the memory is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::printf("\nno peer, %d records of 64 KiB: held at most %lld bytes (limit %lld), dropped %llu, "
                    "resident memory %ld KiB before, %ld KiB after\n",
                    count, (long long)most, (long long)TvlLinkLogger::kQueueByteLimit,
                    (unsigned long long)(VornLog::droppedCount() - droppedStart), rssStart, currentRssKiB());
        VornLog::Disconnect();
    }

    {
        const std::vector<double> us = pacedDeliveryUs(paced);
        std::printf("\none record every 10 ms, Send to arrival at the peer (%zu of %d arrived): p50 %.1f us, "
                    "p99 %.1f us, max %.1f us\n",
                    us.size(), paced, percentile(us, 0.5), percentile(us, 0.99), us.empty() ? 0 : us.back());
    }

    // The same threads, timing and sorting as a logging run but without the logger, so long calls
    // here come from the machine; the figures above are to be read against them.
    Run noise = produce(4, records, true);
    std::printf("control, 4 threads timing a 1 us busy wait: p99 %.2f us, max %.1f us, calls over 1 ms: %ld, "
                "context switches: %ld waiting, %ld preempted\n",
                percentile(noise.latenciesUs, 0.99), noise.latenciesUs.back(), overOneMs(noise),
                noise.voluntarySwitches, noise.involuntarySwitches);
    VornLog::Shutdown();
    return 0;
}
