/*
 * Formats numbers as plain decimal text and passes request objects through an in-process bus. A
 * broadcaster creates a message and hands it to the bus, which calls the handlers subscribed for
 * that message type on the calling thread; they write their answers into the message, which the
 * broadcaster reads afterwards. Handler table and id counter are shared between threads under one
 * mutex, while the failure count is atomic and read without it.
 */
#include "LiveWatches.h"

#include "LogLinkProtocol.pb.h"

#include <QMap>

#include <algorithm>

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <variant>

namespace vorn {

// Works on decimal digits instead of scaling the double, so rounding sees the 15-digit value:
// 1.005 with 2 decimals gives "1.01", although the stored double lies just below 1.005.
QString fixedText(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    decimals = std::clamp(decimals, 0, 18);
    // The 15 significant digits d[0..14] of the value; digit i stands for 10^(exponent - i).
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    QByteArray digits;
    const char* p = buf;
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits.append(*p);
    int exponent = 0;
    if (p < res.ptr)
        ++p;
    // from_chars accepts a minus sign but no plus, so the plus of "e+05" must be skipped or the
    // exponent would stay 0.
    if (p < res.ptr && *p == '+')
        ++p;
    std::from_chars(p, res.ptr, exponent);
    // Round half away from zero at the last kept decimal.
    const int keep = exponent + decimals + 1; // digits kept
    if (keep < int(digits.size())) {
        // With keep 0 the first digit alone decides: 0.006 with 2 decimals has exponent -3, and
        // its 6 rounds up to "0.01". A negative keep means the value is below a tenth of the last
        // place, so it becomes zero.
        const bool up = keep >= 0 && digits.at(keep) >= '5';
        digits.truncate(std::max(keep, 0));
        if (up) {
            int i = int(digits.size()) - 1;
            while (i >= 0 && digits.at(i) == '9')
                digits[i--] = '0';
            if (i >= 0) {
                digits[i] = char(digits.at(i) + 1);
            } else {
                // The carry ran past the first digit: 9.996 with 2 decimals goes from "999" to
                // "000", then "1000" with exponent 1, giving "10.00".
                digits.prepend('1');
                ++exponent;
            }
        } else if (keep < 0) {
            digits.clear();
        }
    }
    auto digitAt = [&](int place) { // digit for 10^place
        const int i = exponent - place;
        return i >= 0 && i < int(digits.size()) ? digits.at(i) : '0';
    };
    QString out;
    bool nonZero = false;
    for (int place = std::max(exponent, 0); place >= 0; --place)
        out += QLatin1Char(digitAt(place));
    if (decimals > 0) {
        out += u'.';
        for (int place = -1; place >= -decimals; --place)
            out += QLatin1Char(digitAt(place));
    }
    for (QChar c : out)
        nonZero = nonZero || (c >= u'1' && c <= u'9');
    // Tested on the rounded text, so -0.001 with 2 decimals gives "0.00" without a minus sign.
    if (value < 0 && nonZero)
        out.prepend(u'-');
    return out;
}

void TvlLiveWatchesMessage::Add(const QString& name, const QString& value, TvlWatchAlign align)
{
    m_watches.append({name, value, align});
}

// Without this overload a string literal would convert to bool rather than QString and show as
// "True".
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

// Defined here because unique_ptr needs the complete protocol type to delete it, and the header
// only forward-declares it.
TvlGetInstancesMessage::~TvlGetInstancesMessage() = default;

struct LogMessageBus::Impl {
    std::mutex lock;
    std::atomic<uint64_t> failures{0};
    int nextId = 1;
    // Keyed by rising id, so iteration follows subscription order.
    QMap<int, std::variant<LiveWatchesHandler, GetInstancesHandler>> handlers;

    template <class H, class M>
    void broadcast(M& message)
    {
        // Handlers are copied under the lock and called after its release, so one may subscribe or
        // unsubscribe without deadlock. A broadcast already running can still call a handler that
        // has just been removed.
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
                failures.fetch_add(1, std::memory_order_relaxed);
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

uint64_t LogMessageBus::failureCount() const
{
    return d->failures.load(std::memory_order_relaxed);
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
