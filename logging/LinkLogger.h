#pragma once

#include "LogTypes.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vorn {

// Counts a transport keeps; shared by the transports one after another, so a new transport goes on
// from the counts of the last.
struct TvlLinkCounters {
    std::atomic<uint64_t> dropped{0};  // records dropped because the queue was full
    std::atomic<uint64_t> reported{0}; // drops already told to the server
    std::atomic<uint64_t> failures{0}; // the link's own failures, caught and not rethrown
};

// The client end of the logging link: one ZeroMQ DEALER socket and one transport thread. Any
// thread hands it records; they are encoded, framed and queued on the caller's thread and sent by
// the transport thread, which also answers the logging server's commands.
class TvlLinkLogger {
public:
    // Handler of the command hook: may replace the reply text r.
    using tvlCommandInEvent = std::function<void(TvlLinkLogger* sender, const QString& acmd, QString& r)>;

    // Messages the socket keeps, at most, in each direction.
    static constexpr int kSocketLimit = 10000;
    // Records waiting in the client's own queue, at most; records beyond it are dropped and counted.
    static constexpr qsizetype kQueueLimit = 65536;
    // Bytes of the records the process holds, queued or taken by the socket and not yet written, at
    // most; each record is charged its payload, its service name and kRecordOverhead. Records beyond
    // it are dropped and counted.
    static constexpr int64_t kQueueByteLimit = int64_t(64) << 20;
    static constexpr int64_t kRecordOverhead = 256;
    // Longest incoming frame; a longer one ends the connection, which ZeroMQ then makes again.
    static constexpr int64_t kMaxIncomingFrame = int64_t(16) << 20;
    // Longest command text a command hook's arguments may inflate to.
    static constexpr qsizetype kMaxCommandText = 1 << 20;

    // defaultService names the service of records that name none ("Default" when empty). Without
    // counters the transport keeps its own.
    explicit TvlLinkLogger(const QString& defaultService = {}, std::shared_ptr<TvlLinkCounters> counters = {});
    ~TvlLinkLogger();

    TvlLinkLogger(const TvlLinkLogger&) = delete;
    TvlLinkLogger& operator=(const TvlLinkLogger&) = delete;

    // Connects to the endpoint when it differs from the current one. Does not wait: the transport
    // thread connects, and records queued meanwhile go out once it has.
    void SetBroker(const QString& endpoint);
    QString broker() const;

    // Queues one record. Never blocks on the socket or the server; dropped after shutdown(). After
    // records were dropped, the next one queued is preceded by a Warning record on the default
    // service: "<N> log records dropped".
    void Send(const QString& service, const QString& text, int level, int dataFormat, const QByteArray& data,
              const QString& className, const QByteArray& messageData);

    void setOnPelmCmd(tvlCommandInEvent handler);
    void setDefaultService(const QString& service);

    // Stops and joins the transport thread, closes the socket and discards the queue. Later
    // records are dropped. Safe to call more than once and from any thread; called from the
    // transport's own thread (a command handler) it only tells the thread to end.
    void shutdown();

    TZMQState state() const { return m_state.load(std::memory_order_acquire); }
    double clientId() const { return m_clientId; }
    QString appName() const { return m_appName; }
    uint32_t processId() const { return m_processId; }
    QString selfId() const;
    // Records dropped because the queue was full.
    uint64_t droppedCount() const { return m_counters->dropped.load(std::memory_order_relaxed); }
    // The link's own failures that were caught: a throwing command hook or live-watch call, a
    // message the socket failed to take or give.
    uint64_t failureCount() const { return m_counters->failures.load(std::memory_order_relaxed); }
    // Incoming messages dropped as malformed.
    uint64_t rejectedCount() const { return m_rejected.load(std::memory_order_relaxed); }
    // Records queued and not yet handed to the socket.
    qsizetype queuedCount() const;
    // Bytes charged for the records the process holds (see kQueueByteLimit).
    int64_t heldBytes() const;

    // The encoded record, as the payload frame carries it.
    static QByteArray encodeRecord(const QString& text, int level, uint32_t processId, const QString& appName,
                                   double timeStamp, int dataFormat, const QByteArray& data,
                                   const QString& className, double clientId, const QByteArray& messageData);

    // The checksum frame's value for the frames before it.
    static uint32_t checksum(const QList<QByteArray>& frames);

    // Live-watch requests wait this long for the main thread before answering with none.
    static constexpr int kMainThreadTimeoutMs = 2000;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::atomic<TZMQState> m_state{TZMQState::Idle};
    std::shared_ptr<TvlLinkCounters> m_counters;
    std::atomic<uint64_t> m_rejected{0};
    QString m_appName;
    uint32_t m_processId = 0;
    double m_clientId = 0;

    friend struct LinkLoggerThread;
};

} // namespace vorn
