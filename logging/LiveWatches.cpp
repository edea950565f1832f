#include "LiveWatches.h"

#include "LogLinkProtocol.pb.h"

#include <QMap>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <variant>

namespace vorn {

QString fixedText(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    decimals = std::clamp(decimals, 0, 18);
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const double rounded = std::strtod(buf, nullptr);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
    // Digits past the 15th significant one carry only binary noise: write them as zeros.
    int significant = 0;
    bool started = false;
    for (char* p = buf; *p; ++p) {
        if (*p < '0' || *p > '9')
            continue;
        if (!started && *p == '0')
            continue;
        started = true;
        if (++significant > 15)
            *p = '0';
    }
    return QString::fromLatin1(buf);
}

void TvlLiveWatchesMessage::Add(const QString& name, const QString& value, TvlWatchAlign align)
{
    m_watches.append({name, value, align});
}

void TvlLiveWatchesMessage::Add(const QString& name, const char* value, TvlWatchAlign align)
{
    Add(name, QString::fromUtf8(value), align);
}

void TvlLiveWatchesMessage::Add(const QString& name, int value, TvlWatchAlign align)
{
    Add(name, QString::number(value), align);
}

void TvlLiveWatchesMessage::Add(const QString& name, bool value, TvlWatchAlign align)
{
    Add(name, value ? QStringLiteral("True") : QStringLiteral("False"), align);
}

void TvlLiveWatchesMessage::Add(const QString& name, double value, int decimals, TvlWatchAlign align)
{
    Add(name, fixedText(value, decimals), align);
}

TvlGetInstancesMessage::TvlGetInstancesMessage(QList<uint64_t> classes)
    : m_classes(std::move(classes)), m_protocol(std::make_unique<wire::TvlLogMemoryUsageProtocol>())
{
}

TvlGetInstancesMessage::~TvlGetInstancesMessage() = default;

struct LogMessageBus::Impl {
    std::mutex lock;
    int nextId = 1;
    QMap<int, std::variant<LiveWatchesHandler, GetInstancesHandler>> handlers;

    template <class H, class M>
    void broadcast(M& message)
    {
        QList<H> targets;
        {
            std::lock_guard guard(lock);
            for (const auto& h : handlers)
                if (const H* f = std::get_if<H>(&h))
                    targets.append(*f);
        }
        for (const H& f : targets) {
            try {
                f(message);
            } catch (...) {
            }
        }
    }
};

LogMessageBus::LogMessageBus() : d(std::make_unique<Impl>()) {}
LogMessageBus::~LogMessageBus() = default;

LogMessageBus& LogMessageBus::instance()
{
    static auto* bus = new LogMessageBus; // lives to the end of the process
    return *bus;
}

int LogMessageBus::subscribe(LiveWatchesHandler handler)
{
    std::lock_guard guard(d->lock);
    int id = d->nextId++;
    d->handlers.insert(id, std::move(handler));
    return id;
}

int LogMessageBus::subscribe(GetInstancesHandler handler)
{
    std::lock_guard guard(d->lock);
    int id = d->nextId++;
    d->handlers.insert(id, std::move(handler));
    return id;
}

void LogMessageBus::unsubscribe(int id)
{
    std::lock_guard guard(d->lock);
    d->handlers.remove(id);
}

void LogMessageBus::broadcast(TvlLiveWatchesMessage& message)
{
    d->broadcast<LiveWatchesHandler>(message);
}

void LogMessageBus::broadcast(TvlGetInstancesMessage& message)
{
    d->broadcast<GetInstancesHandler>(message);
}

} // namespace vorn
