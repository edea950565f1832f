#pragma once

#include "LogTypes.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vorn {

// The client end of the logging link: one ZeroMQ DEALER socket and one transport thread. Any
// thread hands it records; they are encoded, framed and queued on the caller's thread and sent by
// the transport thread, which also answers the logging server's commands.
class TvlLinkLogger {
public:
    // Handler of the command hook: may replace the reply text r.
    using tvlCommandInEvent = std::function<void(TvlLinkLogger* sender, const QString& acmd, QString& r)>;

    // Messages waiting to be sent, at most; records beyond it are dropped and counted.
    static constexpr qsizetype kQueueLimit = 10000;
    // Longest command text a command hook's arguments may inflate to.
    static constexpr qsizetype kMaxCommandText = 1 << 20;

    // defaultService names the service of records that name none ("Default" when empty).
    explicit TvlLinkLogger(const QString& defaultService = {});
    ~TvlLinkLogger();

    TvlLinkLogger(const TvlLinkLogger&) = delete;
    TvlLinkLogger& operator=(const TvlLinkLogger&) = delete;

    // Connects to the endpoint when it differs from the current one. Does not wait: the transport
    // thread connects, and records queued meanwhile go out once it has.
    void SetBroker(const QString& endpoint);
    QString broker() const;

    // Queues one record. Never blocks on the socket or the server; dropped after shutdown().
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
    uint64_t droppedCount() const { return m_dropped.load(std::memory_order_relaxed); }
    // Incoming messages dropped as malformed.
    uint64_t rejectedCount() const { return m_rejected.load(std::memory_order_relaxed); }
    // Records queued and not yet handed to the socket.
    qsizetype queuedCount() const;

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
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_rejected{0};
    QString m_appName;
    uint32_t m_processId = 0;
    double m_clientId = 0;

    friend struct LinkLoggerThread;
};

} // namespace vorn
