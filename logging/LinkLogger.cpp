#include "LinkLogger.h"

#include "LiveWatches.h"
#include "LogLink.h"
#include "LogLinkProtocol.pb.h"
#include "MpscQueue.h"
#include "MurmurHash2A.h"
#include "ZlibCodec.h"

#include "core/ExePath.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QThread>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn {

namespace {

using namespace std::chrono_literals;

struct OutMessage {
    std::string service;
    std::string payload;
    uint32_t checksum = 0;
};

void putUtf8(std::string* target, const QString& text)
{
    const QByteArray bytes = encodeText(text);
    target->assign(bytes.constData(), size_t(bytes.size()));
}

void encodeInto(std::string& out, const QString& text, int level, uint32_t processId, const std::string& appName,
                double timeStamp, int dataFormat, const QByteArray& data, const QString& className,
                double clientId, const QByteArray& messageData)
{
    thread_local wire::TvlLogMessageProtocol record;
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
    return 25569.0 + double(localMs) / 86400000.0;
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

    // Outgoing records, filled by any thread without a lock.
    MpscQueue<OutMessage> queue;
    std::atomic<qsizetype> queued{0}; // queue plus held-back messages

    mutable std::mutex brokerLock;
    QString broker;
    uint64_t brokerGeneration = 0;
    QString selfId;

    std::mutex handlerLock;
    tvlCommandInEvent onPelmCmd;

    std::mutex wakeLock;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    std::mutex shutdownLock;
    std::thread thread;

    // Transport thread only.
    std::unique_ptr<zmq::context_t> context;
    std::unique_ptr<zmq::socket_t> socket;
    std::deque<OutMessage> held;
    std::chrono::steady_clock::time_point lastHeartbeat;

    void setState(TZMQState s) { q->m_state.store(s, std::memory_order_release); }

    // Sleeps up to ms; false when told to stop.
    bool pause(std::chrono::milliseconds ms)
    {
        std::unique_lock lock(wakeLock);
        return !wake.wait_for(lock, ms, [this] { return stop.load(); });
    }

    void closeSocket()
    {
        if (socket) {
            try {
                socket->close();
            } catch (const zmq::error_t&) {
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
            socket->set(zmq::sockopt::sndhwm, int(kQueueLimit));
            socket->set(zmq::sockopt::rcvhwm, int(kQueueLimit));
            socket->set(zmq::sockopt::ipv6, 1);
            socket->set(zmq::sockopt::linger, 0);
            socket->connect(endpoint.toStdString());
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

    // Runs fn on the application's main thread and waits for it, at most kMainThreadTimeoutMs and
    // never past a stop request. Runs it here when there is no application object.
    bool runOnMainThread(std::function<void()> fn)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread()) {
            fn();
            return true;
        }
        struct Call {
            std::mutex lock;
            std::condition_variable done;
            bool finished = false;
            bool cancelled = false;
        };
        auto call = std::make_shared<Call>();
        QMetaObject::invokeMethod(
            app,
            [call, fn = std::move(fn)] {
                {
                    std::lock_guard lock(call->lock);
                    if (call->cancelled)
                        return;
                }
                try {
                    fn();
                } catch (...) {
                }
                std::lock_guard lock(call->lock);
                call->finished = true;
                call->done.notify_all();
            },
            Qt::QueuedConnection);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMainThreadTimeoutMs);
        std::unique_lock lock(call->lock);
        while (!call->finished && !stop.load() && std::chrono::steady_clock::now() < deadline)
            call->done.wait_for(lock, 5ms);
        if (!call->finished)
            call->cancelled = true;
        return call->finished;
    }

    void handleCommand(const QString& service, const QByteArray& payload)
    {
        wire::TvlLogCommandProtocol command;
        if (!command.ParseFromArray(payload.constData(), int(payload.size()))) {
            q->m_rejected.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const QByteArray args = QByteArray::fromStdString(command.args());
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
                }
            }
            reply(service, LogFormat::LOG_FORMAT_PELM, zlibDeflate(encodeText(r)));
            break;
        }
        case LogFormat::LOG_FORMAT_LIVE_WATCHES: {
            auto message = std::make_shared<TvlLiveWatchesMessage>();
            const bool done = runOnMainThread([message] { LogMessageBus::instance().broadcast(*message); });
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
        auto frameBytes = [&](size_t i) {
            return i < count ? QByteArray(static_cast<const char*>(frames[i].data()), qsizetype(frames[i].size()))
                             : QByteArray();
        };
        switch (*static_cast<const uint8_t*>(frames[1].data())) {
        case uint8_t(TZMQCommand::Ready): {
            std::lock_guard lock(brokerLock);
            selfId = decodeText(frameBytes(2));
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
            handleCommand(decodeText(frameBytes(2)), frameBytes(3));
            break;
        }
    }

    // Sends one message without waiting; false when the socket cannot take it now.
    bool sendOne(const OutMessage& m)
    {
        try {
            if (!socket->send(zmq::message_t(), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
                return false;
            const uint8_t command = uint8_t(TZMQCommand::ClientMessage);
            unsigned char sum[4] = {uint8_t(m.checksum), uint8_t(m.checksum >> 8), uint8_t(m.checksum >> 16),
                                    uint8_t(m.checksum >> 24)};
            const auto flags = zmq::send_flags::sndmore | zmq::send_flags::dontwait;
            if (!socket->send(zmq::message_t(&command, 1), flags)
                || !socket->send(zmq::message_t(m.service.data(), m.service.size()), flags)
                || !socket->send(zmq::message_t(m.payload.data(), m.payload.size()), flags)
                || !socket->send(zmq::message_t(sum, 4), zmq::send_flags::dontwait))
                return true; // a later frame failed: the message is lost
        } catch (const zmq::error_t&) {
            // Discarded.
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

    // One pass in the Connected state; false when the thread must end.
    bool serviceSocket()
    {
        if (!socket)
            return true;
        short events = ZMQ_POLLIN;
        if (!held.empty() || queued.load(std::memory_order_relaxed) > 0)
            events |= ZMQ_POLLOUT;
        zmq::pollitem_t item{socket->handle(), 0, events, 0};
        try {
            zmq::poll(&item, 1, 5ms);
        } catch (const zmq::error_t& e) {
            if (e.num() != EINTR)
                return false;
        }
        if (item.revents & ZMQ_POLLIN) {
            for (int i = 0; i < 64 && socket; ++i) {
                std::vector<zmq::message_t> frames;
                try {
                    if (!zmq::recv_multipart(*socket, std::back_inserter(frames), zmq::recv_flags::dontwait))
                        break;
                } catch (const zmq::error_t&) {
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
            d.pause(5ms);
            break;
        }
    }
    d.closeSocket();
    d.context.reset(); // also when the thread was told to end from its own command handler
    d.held.clear();
    d.queue.clear();
    d.queued = 0;
    d.setState(TZMQState::Shutdown);
}

TvlLinkLogger::TvlLinkLogger(const QString& defaultService) : d(std::make_unique<Impl>(this))
{
    setDefaultService(defaultService);
    m_appName = QFileInfo(exeFilePath()).completeBaseName();
    d->appNameUtf8 = encodeText(m_appName).toStdString();
    m_processId = uint32_t(::getpid());
    m_clientId = localDaysNow() + double(m_processId);
    d->context = std::make_unique<zmq::context_t>(1);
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
        {
            std::lock_guard lock(d->wakeLock);
            d->stop = true;
        }
        d->wake.notify_all();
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
    d->wake.notify_all();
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
    if (d->queued.fetch_add(1, std::memory_order_relaxed) >= kQueueLimit) {
        d->queued.fetch_sub(1, std::memory_order_relaxed);
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    OutMessage m;
    if (service.isEmpty())
        m.service = *d->defaultService.load(std::memory_order_acquire);
    else
        m.service = encodeText(service).toStdString();
    encodeInto(m.payload, text, level, m_processId, d->appNameUtf8, localDaysNow(), dataFormat, data, className,
               m_clientId, messageData);
    m.checksum = frameChecksum(m.service, m.payload);
    d->queue.push(std::move(m));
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
