#pragma once

// The transport's own parts, shared by the dispatcher and its connections; not for handlers.

#include "ByteBudget.h"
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

// The dispatcher's settings as Start found them (HttpDispatcher::snapshotSettings); their defaults
// are the dispatcher's.
struct Settings {
    int maxHeaderBytes = 0;
    int idleTimeoutMs = 0;
    int ioTimeoutMs = 0;
    int minBytesPerSecond = 0;
    int maxConnections = 0;
    qint64 maxBufferedBodyBytes = 0;
    QString spoolFolder;
    int sendBufferBytes = 0;
};

class Connection;

} // namespace transport

struct HttpDispatcher::Impl : std::enable_shared_from_this<HttpDispatcher::Impl> {
    HttpDispatcher* owner = nullptr;
    HttpRequestHandler* handler = nullptr;
    transport::Settings settings;
    ByteBudget bodyBudget; // bodies buffered in memory
    // One io_context per I/O thread: a connection lives on one of them (chosen in turn at accept),
    // so its handlers never run at once without a strand object, and threads share no scheduler.
    std::vector<std::unique_ptr<transport::net::io_context>> iocs;
    std::atomic<unsigned> nextIoc{0};
    std::unique_ptr<transport::tcp::acceptor> acceptor;
    std::unique_ptr<transport::net::steady_timer> acceptRetry;
    int acceptDelayMs = 0;
    std::vector<transport::net::executor_work_guard<transport::net::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::unique_ptr<HandlerPool> pool;
    std::mutex connLock;
    std::unordered_set<transport::Connection*> connections;
    int connectionLimit = 0;
    int admitted = 0; // places taken by connections being made
    std::string busyAnswer; // what a connection beyond the limit gets
    bool stopping = false;
    // Set once Stop is done: a connection whose handler was abandoned drops its answer.
    std::atomic<bool> stopped{false};
    std::atomic<bool> active{false};
    std::atomic<int> port{0};
    QString prefix;

    // Takes a place for a new connection; false when stopping, full, or the descriptor budget has
    // no room. enter() then files the connection in its place; leave() gives it back.
    bool admit();
    void enter(transport::Connection* c);
    void leave(transport::Connection* c);
    void accept();
    void refuse(transport::tcp::socket& socket);
    // Accepting pauses a little longer each time (out of descriptors, budget spent).
    void backOff(const boost::system::error_code& ec);
};

} // namespace vorn::rest
