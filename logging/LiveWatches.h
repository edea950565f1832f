#pragma once

#include "LogTypes.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace vorn {

namespace wire {
class TvlLogMemoryUsageProtocol;
}

struct TvlLiveWatch {
    QString Name;
    QString Value;
    TvlWatchAlign ValueAlign = TvlWatchAlign::Left;
};

// Request for live watches; every subscriber may add watches.
class TvlLiveWatchesMessage {
public:
    void Add(const QString& name, const QString& value, TvlWatchAlign align = TvlWatchAlign::Left);
    void Add(const QString& name, const char* value, TvlWatchAlign align = TvlWatchAlign::Left);
    void Add(const QString& name, int value, TvlWatchAlign align = TvlWatchAlign::Left);
    void Add(const QString& name, bool value, TvlWatchAlign align = TvlWatchAlign::Left);
    // Fixed notation with that many decimals, at most 15 significant digits, decimal point ".".
    void Add(const QString& name, double value, int decimals, TvlWatchAlign align = TvlWatchAlign::Left);

    const QList<TvlLiveWatch>& GetWatches() const { return m_watches; }

private:
    QList<TvlLiveWatch> m_watches;
};

// Request for instance counts of the listed class handles; subscribers fill Protocol's entries.
class TvlGetInstancesMessage {
public:
    explicit TvlGetInstancesMessage(QList<uint64_t> classes);
    ~TvlGetInstancesMessage();

    const QList<uint64_t>& classes() const { return m_classes; }
    wire::TvlLogMemoryUsageProtocol& Protocol() { return *m_protocol; }

private:
    QList<uint64_t> m_classes;
    std::unique_ptr<wire::TvlLogMemoryUsageProtocol> m_protocol;
};

// In-process bus for the two requests the logging server makes of the program.
class LogMessageBus {
public:
    using LiveWatchesHandler = std::function<void(TvlLiveWatchesMessage&)>;
    using GetInstancesHandler = std::function<void(TvlGetInstancesMessage&)>;

    static LogMessageBus& instance();

    // Subscriptions answer an id for unsubscribe.
    int subscribe(LiveWatchesHandler handler);
    int subscribe(GetInstancesHandler handler);
    void unsubscribe(int id);

    // Calls every subscriber on the calling thread, in subscription order; a subscriber that
    // throws is skipped and counted.
    void broadcast(TvlLiveWatchesMessage& message);
    void broadcast(TvlGetInstancesMessage& message);
    // Subscribers that threw, so far.
    uint64_t failureCount() const;

    LogMessageBus(const LogMessageBus&) = delete;
    LogMessageBus& operator=(const LogMessageBus&) = delete;

private:
    LogMessageBus();
    ~LogMessageBus();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Fixed-notation text with at most 15 significant digits and that many decimals, point ".".
QString fixedText(double value, int decimals);

} // namespace vorn
