#include "LinkLogger.h"

#include "LiveWatches.h"
#include "LogLink.h"
#include "LogLinkProtocol.pb.h"
#include "MpscQueue.h"
#include "MurmurHash2A.h"
#include "ZlibCodec.h"

#include "core/DayNumber.h"
#include "core/ExePath.h"
#include "core/MainThreadCall.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"

#include <QFileInfo>
#include <QList>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <malloc.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vorn {

namespace {

using namespace std::chrono_literals;

// How long a lost connection may go without a new attempt by ZeroMQ before the transport makes one.
constexpr auto kNoRetryWait = 500ms;
// ZeroMQ's own attempts to reach an absent server back off up to this interval.
constexpr int kReconnectIntervalMaxMs = 1000;

struct OutMessage {
    std::string service;
    std::string payload;
    uint32_t checksum = 0;
    int64_t charge = 0; // bytes charged against the byte limit
};

// A payload the socket has taken: freed, and its charge given back, once ZeroMQ is done with it.
struct SentPayload {
    std::string bytes;
    std::atomic<int64_t>* held;
    int64_t charge;
};

void releasePayload(void* /*data*/, void* hint)
{
    auto* sent = static_cast<SentPayload*>(hint);
    sent->held->fetch_sub(sent->charge, std::memory_order_relaxed);
    delete sent;
}

void putUtf8(std::string* target, const QString& text)
{
    const QByteArray bytes = encodeText(text);
    target->assign(bytes.constData(), size_t(bytes.size()));
}

void encodeInto(std::string& out, const QString& text, int level, uint32_t processId, const std::string& appName,
                double timeStamp, int dataFormat, const QByteArray& data, const QString& className,
                double clientId, const QByteArray& messageData)
{
    // The record is kept per thread for its buffers, except for large ones, whose buffers would
    // stay with the thread.
    constexpr qsizetype kReuseLimit = 64 * 1024;
    thread_local wire::TvlLogMessageProtocol reusable;
    std::optional<wire::TvlLogMessageProtocol> large;
    if (data.size() + messageData.size() + text.size() > kReuseLimit)
        large.emplace();
    wire::TvlLogMessageProtocol& record = large ? *large : reusable;
    record.Clear();
    putUtf8(record.mutable_message_text(), text);
    record.set_level(level);
    record.set_process_id(processId);
    record.set_thread_id(0);
    record.set_app_name(appName);
    record.set_time_stamp(timeStamp);
    record.set_data_format(dataFormat);
    if (!data.isEmpty())
        record.set_data(data.constData(), size_t(data.size()));
    putUtf8(record.mutable_log_class(), className);
    record.set_client_id(clientId);
    if (!messageData.isEmpty())
        record.set_message_data(messageData.constData(), size_t(messageData.size()));
    out.clear();
    record.SerializeToString(&out);
}

uint32_t frameChecksum(const std::string& service, const std::string& payload)
{
    // Frame 1 is empty and adds nothing.
    const unsigned char command = uint8_t(TZMQCommand::ClientMessage);
    MurmurHash2A h;
    h.add(&command, 1);
    h.add(service.data(), service.size());
    h.add(payload.data(), payload.size());
    return h.end();
}

// Local time as days since 1899-12-30. The offset from UTC is looked up at most once a second, so
// senders do not meet on the C library's time-zone lock.
double localDaysNow()
{
    static std::atomic<int64_t> offsetSeconds{0};
    static std::atomic<int64_t> checkedAt{INT64_MIN};
    const auto now = std::chrono::system_clock::now();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const int64_t second = ms / 1000;
    int64_t checked = checkedAt.load(std::memory_order_acquire);
    if (second != checked && checkedAt.compare_exchange_strong(checked, second)) {
        const time_t t = time_t(second);
        struct tm local {};
        localtime_r(&t, &local);
        offsetSeconds.store(local.tm_gmtoff, std::memory_order_release);
    }
    const int64_t localMs = ms + offsetSeconds.load(std::memory_order_acquire) * 1000;
    return dayNumberFromUnixMs(localMs);
}

uint64_t allocatedBytes()
{
    struct mallinfo2 info = mallinfo2();
    return uint64_t(info.uordblks) + uint64_t(info.hblkhd);
}

} // namespace

struct LinkLoggerThread {
    static void run(TvlLinkLogger* q);
};

struct TvlLinkLogger::Impl {
    explicit Impl(TvlLinkLogger* owner) : q(owner) {}

    TvlLinkLogger* q;
    std::string appNameUtf8;

    // Service name for records that name none. Replaced strings are kept: a sender may still read one.
    std::atomic<const std::string*> defaultService{nullptr};
    std::mutex serviceLock;
    std::vector<std::unique_ptr<const std::string>> services;

    std::shared_ptr<TvlLinkCounters> counters;

    // Outgoing records, filled by any thread without a lock.
    MpscQueue<OutMessage> queue;
    std::atomic<qsizetype> queued{0}; // queue plus held-back messages
    // Charges of the records held: queued, held back, or in the socket until ZeroMQ frees them.
    // Outlives the socket: the context ends before this object.
    std::atomic<int64_t> heldBytes{0};

    mutable std::mutex brokerLock;
    QString broker;
    uint64_t brokerGeneration = 0;
    QString selfId;

    std::mutex handlerLock;
    tvlCommandInEvent onPelmCmd;

    // The transport thread waits on the socket and on wakeFd, an eventfd raised when records
    // arrive while it is armed (about to wait), when the state changes and when it must stop. In
    // the other states it waits on the condition `wake`.
    std::mutex wakeLock;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> armed{false};
    std::mutex wakeFdLock; // the descriptor's life; taken only to raise or close it
    int wakeFd = -1;
    std::mutex shutdownLock;
    std::thread thread;

    // Transport thread only.
    std::unique_ptr<zmq::context_t> context;
    std::unique_ptr<zmq::socket_t> socket;
    std::unique_ptr<zmq::socket_t> monitor;
    std::optional<std::chrono::steady_clock::time_point> lostAt; // connection lost, no new attempt seen
    std::deque<OutMessage> held;
    std::chrono::steady_clock::time_point lastHeartbeat;

    ~Impl() { closeWakeFd(); }

    void setState(TZMQState s) { q->m_state.store(s, std::memory_order_release); }
    void countFailure() { counters->failures.fetch_add(1, std::memory_order_relaxed); }

    void raiseWakeFd()
    {
        std::lock_guard lock(wakeFdLock);
        if (wakeFd < 0)
            return;
        const uint64_t one = 1;
        ssize_t n;
        do
            n = ::write(wakeFd, &one, sizeof one);
        while (n < 0 && errno == EINTR);
        // EAGAIN: the counter is at its limit, so the descriptor is raised already.
    }
    void lowerWakeFd()
    {
        uint64_t count;
        while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    void closeWakeFd()
    {
        std::lock_guard lock(wakeFdLock);
        if (wakeFd >= 0)
            ::close(wakeFd);
        wakeFd = -1;
    }

    // After a record is queued: wakes the transport thread when it is waiting or about to.
    void workArrived()
    {
        // Pairs with the fence in serviceSocket: either the thread sees the record or this sees it armed.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (armed.load(std::memory_order_relaxed) && armed.exchange(false, std::memory_order_acq_rel))
            raiseWakeFd();
    }

    // After the state or the stop request changed: ends any wait of the transport thread.
    void stateChanged()
    {
        {
            std::lock_guard lock(wakeLock); // a waiter between its check and its wait sees the change
        }
        wake.notify_all();
        raiseWakeFd();
    }

    // Idle and the states the client does not use: waits for a change of state or a stop request.
    void waitForStateChange(TZMQState from)
    {
        std::unique_lock lock(wakeLock);
        wake.wait(lock, [&] { return stop.load() || q->state() != from; });
    }

    // Takes a place in the queue and the charge in the byte budget; false when either is full.
    bool reserve(int64_t charge)
    {
        if (queued.fetch_add(1, std::memory_order_relaxed) >= kQueueLimit) {
            queued.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        if (heldBytes.fetch_add(charge, std::memory_order_relaxed) + charge > kQueueByteLimit) {
            heldBytes.fetch_sub(charge, std::memory_order_relaxed);
            queued.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        return true;
    }
    void unreserve(int64_t charge)
    {
        heldBytes.fetch_sub(charge, std::memory_order_relaxed);
        queued.fetch_sub(1, std::memory_order_relaxed);
    }

    OutMessage makeMessage(const QString& service, const QString& text, int level, int dataFormat,
                           const QByteArray& data, const QString& className, const QByteArray& messageData)
    {
        OutMessage m;
        if (service.isEmpty())
            m.service = *defaultService.load(std::memory_order_acquire);
        else
            m.service = encodeText(service).toStdString();
        encodeInto(m.payload, text, level, q->m_processId, appNameUtf8, localDaysNow(), dataFormat, data,
                   className, q->m_clientId, messageData);
        m.checksum = frameChecksum(m.service, m.payload);
        m.charge = int64_t(m.payload.size() + m.service.size()) + kRecordOverhead;
        return m;
    }

    // Queues the notice of the drops not yet told, when there are any and it fits.
    void queueDropNotice()
    {
        uint64_t reported = counters->reported.load(std::memory_order_acquire);
        const uint64_t dropped = counters->dropped.load(std::memory_order_acquire);
        if (dropped <= reported)
            return;
        OutMessage notice = makeMessage(QString(), QStringLiteral("%1 log records dropped").arg(dropped - reported),
                                        int(TvlLogLevel::Warning), LogFormat::LOG_FORMAT_NONE, {}, {}, {});
        if (!reserve(notice.charge))
            return;
        if (!counters->reported.compare_exchange_strong(reported, dropped)) {
            unreserve(notice.charge); // another thread tells them
            return;
        }
        queue.push(std::move(notice));
    }

    // Sleeps up to ms; false when told to stop.
    bool pause(std::chrono::milliseconds ms)
    {
        std::unique_lock lock(wakeLock);
        return !wake.wait_for(lock, ms, [this] { return stop.load(); });
    }

    // Watches the socket's connection. ZeroMQ makes a lost connection again by itself, except after
    // a protocol error such as a frame past kMaxIncomingFrame: then the transport connects anew.
    void startMonitor()
    {
        static std::atomic<uint64_t> serial{0};
        const std::string endpoint = "inproc://vorn-link-monitor-" + std::to_string(serial.fetch_add(1));
        if (zmq_socket_monitor(socket->handle(), endpoint.c_str(),
                               ZMQ_EVENT_CONNECTED | ZMQ_EVENT_CONNECT_RETRIED | ZMQ_EVENT_DISCONNECTED)
            != 0) {
            countFailure();
            return;
        }
        monitor = std::make_unique<zmq::socket_t>(*context, zmq::socket_type::pair);
        monitor->set(zmq::sockopt::linger, 0);
        monitor->connect(endpoint);
    }

    void readMonitor()
    {
        for (;;) {
            std::vector<zmq::message_t> frames;
            try {
                if (!zmq::recv_multipart(*monitor, std::back_inserter(frames), zmq::recv_flags::dontwait))
                    return;
            } catch (const zmq::error_t&) {
                countFailure();
                return;
            }
            if (frames.empty() || frames[0].size() < 2)
                continue;
            uint16_t event;
            std::memcpy(&event, frames[0].data(), sizeof event);
            if (event == ZMQ_EVENT_DISCONNECTED)
                lostAt = std::chrono::steady_clock::now();
            else
                lostAt.reset(); // connected, or a new attempt is under way
        }
    }

    void closeSocket()
    {
        if (monitor) {
            if (socket)
                zmq_socket_monitor(socket->handle(), nullptr, 0);
            try {
                monitor->close();
            } catch (const zmq::error_t&) {
                countFailure();
            }
            monitor.reset();
        }
        lostAt.reset();
        if (socket) {
            try {
                socket->close();
            } catch (const zmq::error_t&) {
                countFailure();
            }
            socket.reset();
        }
    }

    void connect()
    {
        QString endpoint;
        uint64_t generation;
        {
            std::lock_guard lock(brokerLock);
            endpoint = broker;
            generation = brokerGeneration;
        }
        closeSocket();
        bool ok = false;
        try {
            socket = std::make_unique<zmq::socket_t>(*context, zmq::socket_type::dealer);
            socket->set(zmq::sockopt::sndhwm, kSocketLimit);
            socket->set(zmq::sockopt::rcvhwm, kSocketLimit);
            socket->set(zmq::sockopt::maxmsgsize, kMaxIncomingFrame);
            socket->set(zmq::sockopt::ipv6, 1);
            socket->set(zmq::sockopt::linger, 0);
            socket->set(zmq::sockopt::reconnect_ivl_max, kReconnectIntervalMaxMs);
            socket->connect(endpoint.toStdString());
            startMonitor();
            ok = true;
        } catch (const zmq::error_t&) {
            closeSocket();
        }
        std::lock_guard lock(brokerLock);
        if (generation == brokerGeneration)
            setState(ok ? TZMQState::Connected : TZMQState::Idle);
    }

    void reply(const QString& service, int command, const QByteArray& data)
    {
        q->Send(service, QString(), int(TvlLogLevel::Error), command, data, QString(), QByteArray());
    }

    void handleCommand(const QString& service, const zmq::message_t& payload)
    {
        wire::TvlLogCommandProtocol command;
        if (!command.ParseFromArray(payload.data(), int(payload.size()))) {
            q->m_rejected.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // A view of the parsed arguments, not a copy.
        const std::string& argBytes = command.args();
        const QByteArray args = QByteArray::fromRawData(argBytes.data(), qsizetype(argBytes.size()));
        switch (command.command()) {
        case LogFormat::LOG_FORMAT_ALIVE:
            reply(service, LogFormat::LOG_FORMAT_ALIVE, QByteArrayLiteral("AllGood"));
            break;
        case LogFormat::LOG_FORMAT_REQINIT:
            reply(service, LogFormat::LOG_FORMAT_REQINIT, encodeText(loggerInfoStr()));
            break;
        case LogFormat::LOG_FORMAT_PELM: {
            std::optional<QByteArray> text = args.isEmpty() ? QByteArray() : zlibInflate(args, kMaxCommandText);
            if (!text) {
                q->m_rejected.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            const QString acmd = decodeText(*text);
            QString r = QStringLiteral("All Good");
            tvlCommandInEvent handler;
            {
                std::lock_guard lock(handlerLock);
                handler = onPelmCmd;
            }
            if (handler) {
                try {
                    handler(q, acmd, r);
                } catch (...) {
                    countFailure();
                }
            }
            reply(service, LogFormat::LOG_FORMAT_PELM, zlibDeflate(encodeText(r)));
            break;
        }
        case LogFormat::LOG_FORMAT_LIVE_WATCHES: {
            auto message = std::make_shared<TvlLiveWatchesMessage>();
            const bool done = runOnMainThread(
                [message] { LogMessageBus::instance().broadcast(*message); }, [this] { return stop.load(); },
                kMainThreadTimeoutMs, [counters = counters] { counters->failures.fetch_add(1, std::memory_order_relaxed); });
            wire::TvlLogLiveWatchesProtocol watches;
            if (done) {
                for (const TvlLiveWatch& w : message->GetWatches()) {
                    wire::TvlLiveWatch* item = watches.add_watches();
                    putUtf8(item->mutable_name(), w.Name);
                    putUtf8(item->mutable_value(), w.Value);
                    item->set_value_align(uint32_t(w.ValueAlign));
                }
            }
            reply(service, LogFormat::LOG_FORMAT_LIVE_WATCHES, QByteArray::fromStdString(watches.SerializeAsString()));
            break;
        }
        case LogFormat::LOG_FORMAT_MEMORY_USAGE: {
            QList<uint64_t> handles;
            bool valid = true;
            if (!args.isEmpty()) {
                wire::TvlHandleArray array;
                valid = array.ParseFromArray(args.constData(), int(args.size()));
                if (valid)
                    for (uint64_t handle : array.handles())
                        handles.append(handle);
            }
            TvlGetInstancesMessage message(handles);
            if (valid)
                LogMessageBus::instance().broadcast(message);
            else
                q->m_rejected.fetch_add(1, std::memory_order_relaxed);
            message.Protocol().set_allocated_bytes(int64_t(allocatedBytes()));
            reply(service, LogFormat::LOG_FORMAT_MEMORY_USAGE,
                  QByteArray::fromStdString(message.Protocol().SerializeAsString()));
            break;
        }
        default:
            break; // no reply
        }
    }

    void handleIncoming(std::vector<zmq::message_t>& frames)
    {
        auto reject = [this] { q->m_rejected.fetch_add(1, std::memory_order_relaxed); };
        if (frames.empty() || frames.back().size() != 4) {
            reject();
            return;
        }
        MurmurHash2A h;
        for (size_t i = 0; i + 1 < frames.size(); ++i)
            h.add(frames[i].data(), frames[i].size());
        const auto* sum = static_cast<const unsigned char*>(frames.back().data());
        const uint32_t received = uint32_t(sum[0]) | uint32_t(sum[1]) << 8 | uint32_t(sum[2]) << 16
            | uint32_t(sum[3]) << 24;
        const size_t count = frames.size() - 1;
        if (received != h.end() || count < 2 || frames[1].size() != 1) {
            reject();
            return;
        }
        auto frameText = [&](size_t i) {
            return i < count ? decodeText(QByteArray::fromRawData(static_cast<const char*>(frames[i].data()),
                                                                  qsizetype(frames[i].size())))
                             : QString();
        };
        switch (*static_cast<const uint8_t*>(frames[1].data())) {
        case uint8_t(TZMQCommand::Ready): {
            std::lock_guard lock(brokerLock);
            selfId = frameText(2);
            break;
        }
        case uint8_t(TZMQCommand::Heartbeat):
            lastHeartbeat = std::chrono::steady_clock::now();
            break;
        case uint8_t(TZMQCommand::Disconnect):
            setState(TZMQState::Disconnect);
            break;
        default:
            if (count < 4)
                return; // no command record
            handleCommand(frameText(2), frames[3]);
            break;
        }
    }

    // Sends one message without waiting; false when the socket cannot take it now. The payload
    // goes to ZeroMQ without a copy and keeps its charge until ZeroMQ frees it.
    bool sendOne(OutMessage& m)
    {
        try {
            if (!socket->send(zmq::message_t(), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
                return false;
        } catch (const zmq::error_t&) {
            countFailure();
            heldBytes.fetch_sub(m.charge, std::memory_order_relaxed);
            return true; // discarded
        }
        auto* sent = new SentPayload{std::move(m.payload), &heldBytes, m.charge};
        try {
            zmq::message_t body(sent->bytes.data(), sent->bytes.size(), releasePayload, sent);
            const uint8_t command = uint8_t(TZMQCommand::ClientMessage);
            unsigned char sum[4] = {uint8_t(m.checksum), uint8_t(m.checksum >> 8), uint8_t(m.checksum >> 16),
                                    uint8_t(m.checksum >> 24)};
            const auto flags = zmq::send_flags::sndmore | zmq::send_flags::dontwait;
            if (!socket->send(zmq::message_t(&command, 1), flags)
                || !socket->send(zmq::message_t(m.service.data(), m.service.size()), flags)
                || !socket->send(body, flags) || !socket->send(zmq::message_t(sum, 4), zmq::send_flags::dontwait))
                countFailure(); // a later frame failed: the message is lost
        } catch (const zmq::error_t&) {
            countFailure(); // lost; an unsent body frees its payload as it goes
        }
        return true;
    }

    void sendQueued()
    {
        while (std::optional<OutMessage> m = queue.pop())
            held.push_back(std::move(*m));
        while (!held.empty() && socket) {
            if (!sendOne(held.front()))
                break;
            held.pop_front();
            queued.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    // One pass in the Connected state: sends what is queued, waits for the socket, the monitor or
    // the wake-up descriptor (no time-out, unless a lost connection is being timed), handles what
    // came in and sends again. False when the thread must end.
    bool serviceSocket()
    {
        if (!socket)
            return true;
        sendQueued();
        short events = ZMQ_POLLIN;
        if (!held.empty())
            events |= ZMQ_POLLOUT; // the socket was full: wait until it takes more
        zmq::pollitem_t items[3] = {{socket->handle(), 0, events, 0},
                                    {nullptr, wakeFd, ZMQ_POLLIN, 0},
                                    {monitor ? monitor->handle() : nullptr, 0, ZMQ_POLLIN, 0}};
        long timeoutMs = -1;
        if (lostAt) {
            const auto left = *lostAt + kNoRetryWait - std::chrono::steady_clock::now();
            timeoutMs = std::max<long>(0, long(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        armed.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!queue.empty() || stop.load() || q->state() != TZMQState::Connected)
            timeoutMs = 0;
        try {
            zmq::poll(items, monitor ? 3 : 2, std::chrono::milliseconds(timeoutMs));
        } catch (const zmq::error_t& e) {
            armed.store(false, std::memory_order_relaxed);
            if (e.num() != EINTR)
                return false;
        }
        armed.store(false, std::memory_order_relaxed);
        if (items[1].revents & ZMQ_POLLIN)
            lowerWakeFd();
        if (monitor && (items[2].revents & ZMQ_POLLIN))
            readMonitor();
        if (lostAt && std::chrono::steady_clock::now() - *lostAt >= kNoRetryWait) {
            // ZeroMQ gave the connection up: connect anew, unless the endpoint changed meanwhile.
            std::lock_guard lock(brokerLock);
            if (q->state() == TZMQState::Connected)
                setState(TZMQState::Connect);
            return true;
        }
        zmq::pollitem_t& item = items[0];
        if (item.revents & ZMQ_POLLIN) {
            for (int i = 0; i < 64 && socket; ++i) {
                std::vector<zmq::message_t> frames;
                try {
                    if (!zmq::recv_multipart(*socket, std::back_inserter(frames), zmq::recv_flags::dontwait))
                        break;
                } catch (const zmq::error_t&) {
                    countFailure();
                    break;
                }
                handleIncoming(frames);
                if (q->state() != TZMQState::Connected)
                    break;
            }
        }
        if (q->state() == TZMQState::Connected)
            sendQueued();
        return true;
    }

    static QString loggerInfoStr();
};

QString TvlLinkLogger::Impl::loggerInfoStr()
{
    return LoggerInfoStr();
}

void LinkLoggerThread::run(TvlLinkLogger* q)
{
    TvlLinkLogger::Impl& d = *q->d;
    while (!d.stop.load()) {
        switch (q->state()) {
        case TZMQState::Connect:
            d.connect();
            break;
        case TZMQState::Connected:
            if (!d.serviceSocket())
                d.stop = true;
            break;
        case TZMQState::Disconnect:
            d.closeSocket();
            d.setState(TZMQState::Disconnected);
            break;
        case TZMQState::Disconnected:
            if (d.pause(500ms) && d.pause(5000ms)) {
                std::lock_guard lock(d.brokerLock);
                if (q->state() == TZMQState::Disconnected)
                    d.setState(TZMQState::Connect);
            }
            break;
        default:
            d.waitForStateChange(q->state());
            break;
        }
    }
    d.closeWakeFd();
    d.closeSocket();
    d.context.reset(); // also when the thread was told to end from its own command handler
    d.held.clear();
    d.queue.clear();
    d.queued = 0;
    d.heldBytes = 0;
    d.setState(TZMQState::Shutdown);
}

TvlLinkLogger::TvlLinkLogger(const QString& defaultService, std::shared_ptr<TvlLinkCounters> counters)
    : d(std::make_unique<Impl>(this))
    , m_counters(counters ? std::move(counters) : std::make_shared<TvlLinkCounters>())
{
    d->counters = m_counters;
    setDefaultService(defaultService);
    m_appName = QFileInfo(exeFilePath()).completeBaseName();
    d->appNameUtf8 = encodeText(m_appName).toStdString();
    m_processId = uint32_t(::getpid());
    m_clientId = localDaysNow() + double(m_processId);
    d->context = std::make_unique<zmq::context_t>(1);
    d->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    d->thread = std::thread([this] { LinkLoggerThread::run(this); });
}

TvlLinkLogger::~TvlLinkLogger()
{
    shutdown();
}

void TvlLinkLogger::shutdown()
{
    auto tellToStop = [this] {
        d->closed.store(true, std::memory_order_release);
        d->stop = true;
        d->stateChanged();
    };
    if (d->thread.get_id() == std::this_thread::get_id()) {
        // Asked from a command handler: the loop ends when the handler returns. No lock here, as
        // another thread may hold it while it joins this one.
        tellToStop();
        return;
    }
    std::lock_guard guard(d->shutdownLock);
    tellToStop();
    if (!d->thread.joinable())
        return;
    d->thread.join();
    d->queue.clear();
    d->queued = 0;
    d->context.reset();
    d->heldBytes = 0;
    m_state.store(TZMQState::Shutdown, std::memory_order_release);
}

void TvlLinkLogger::SetBroker(const QString& endpoint)
{
    {
        std::lock_guard lock(d->brokerLock);
        if (endpoint == d->broker || d->closed.load())
            return;
        d->broker = endpoint;
        ++d->brokerGeneration;
        m_state.store(TZMQState::Connect, std::memory_order_release);
    }
    d->stateChanged();
}

QString TvlLinkLogger::broker() const
{
    std::lock_guard lock(d->brokerLock);
    return d->broker;
}

QString TvlLinkLogger::selfId() const
{
    std::lock_guard lock(d->brokerLock);
    return d->selfId;
}

qsizetype TvlLinkLogger::queuedCount() const
{
    return d->queued.load(std::memory_order_relaxed);
}

int64_t TvlLinkLogger::heldBytes() const
{
    return d->heldBytes.load(std::memory_order_relaxed);
}

void TvlLinkLogger::setOnPelmCmd(tvlCommandInEvent handler)
{
    std::lock_guard lock(d->handlerLock);
    d->onPelmCmd = std::move(handler);
}

void TvlLinkLogger::setDefaultService(const QString& service)
{
    auto text = std::make_unique<const std::string>(encodeText(service.isEmpty() ? QStringLiteral("Default") : service)
                                                        .toStdString());
    std::lock_guard lock(d->serviceLock);
    d->defaultService.store(text.get(), std::memory_order_release);
    d->services.push_back(std::move(text));
}

void TvlLinkLogger::Send(const QString& service, const QString& text, int level, int dataFormat,
                         const QByteArray& data, const QString& className, const QByteArray& messageData)
{
    if (d->closed.load(std::memory_order_acquire))
        return;
    OutMessage m = d->makeMessage(service, text, level, dataFormat, data, className, messageData);
    if (!d->reserve(m.charge)) {
        m_counters->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    d->queueDropNotice();
    d->queue.push(std::move(m));
    d->workArrived();
}

QByteArray TvlLinkLogger::encodeRecord(const QString& text, int level, uint32_t processId, const QString& appName,
                                       double timeStamp, int dataFormat, const QByteArray& data,
                                       const QString& className, double clientId, const QByteArray& messageData)
{
    std::string out;
    encodeInto(out, text, level, processId, encodeText(appName).toStdString(), timeStamp, dataFormat, data,
               className, clientId, messageData);
    return QByteArray::fromStdString(out);
}

uint32_t TvlLinkLogger::checksum(const QList<QByteArray>& frames)
{
    MurmurHash2A h;
    for (const QByteArray& f : frames)
        h.add(f.constData(), size_t(f.size()));
    return h.end();
}

} // namespace vorn
