#pragma once

// The transport's own parts, shared by the dispatcher and its connections; not for handlers.

#include "HandlerPool.h"
#include "HttpDispatcher.h"
#include "TransportLog.h"

#include <boost/asio.hpp>

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vorn::rest {

namespace transport {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The dispatcher's settings as Start found them.
struct Settings {
    int maxHeaderBytes = 16 * 1024;
    int idleTimeoutMs = 120000;
    int ioTimeoutMs = 60000;
    int minBytesPerSecond = 500;
    int maxConnections = 10000;
    qint64 maxBufferedBodyBytes = 64 * 1024 * 1024;
};

// Bytes that buffered bodies may take in all.
class BodyBudget {
public:
    void setLimit(qint64 limit) { m_limit = limit; }
    bool tryTake(qint64 bytes);
    void give(qint64 bytes) { m_used.fetch_sub(bytes); }
    qint64 limit() const { return m_limit; }

private:
    std::atomic<qint64> m_used{0};
    qint64 m_limit = 0;
};

class Connection;

} // namespace transport

struct HttpDispatcher::Impl {
    HttpDispatcher* owner = nullptr;
    HttpRequestHandler* handler = nullptr;
    transport::Settings settings;
    transport::BodyBudget bodyBudget;
    std::unique_ptr<transport::net::io_context> ioc;
    std::unique_ptr<transport::tcp::acceptor> acceptor;
    std::unique_ptr<transport::net::steady_timer> acceptRetry;
    int acceptDelayMs = 0;
    std::optional<transport::net::executor_work_guard<transport::net::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::unique_ptr<HandlerPool> pool;
    std::mutex connLock;
    std::unordered_set<transport::Connection*> connections;
    int connectionLimit = 0;
    std::string busyAnswer; // what a connection beyond the limit gets
    bool stopping = false;
    std::atomic<bool> active{false};
    std::atomic<int> port{0};
    QString prefix;

    // False when stopping or full.
    bool enter(transport::Connection* c);
    void leave(transport::Connection* c);
    void accept();
    void refuse(transport::tcp::socket& socket);
    void acceptFailed(const boost::system::error_code& ec);
};

} // namespace vorn::rest
