#include "HttpDispatcher.h"

#include "HttpConnection.h"
#include "HttpTransport.h"

#include "RestJson.h"

#include "core/HostPort.h"
#include "logging/Ostel.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>

namespace vorn::rest {

using namespace transport;

namespace {

std::atomic<quint64> g_logFailures{0};

// Descriptors kept free of connections: for the files, pipes and logging the handlers need.
constexpr int kReservedDescriptors = 64;
constexpr int kMaxAcceptDelayMs = 1000;

} // namespace

namespace transport {

bool BodyBudget::tryTake(qint64 bytes)
{
    qint64 used = m_used.load();
    do {
        if (used + bytes > m_limit)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void logError(const QObject* owner, const QString& context, const QString& message) noexcept
{
    try {
        ostelError(ostel(owner), context, QVariant(message), vornError);
    } catch (...) {
        ++g_logFailures;
    }
}

void logWarning(const QObject* owner, const QString& context, const QString& message) noexcept
{
    try {
        ostelSend(ostel(owner), context, QVariant(message), vornWarn);
    } catch (...) {
        ++g_logFailures;
    }
}

} // namespace transport

quint64 HttpDispatcher::logFailures()
{
    return g_logFailures.load();
}

bool HttpDispatcher::Impl::enter(Connection* c)
{
    std::lock_guard guard(connLock);
    if (stopping || int(connections.size()) >= connectionLimit)
        return false;
    connections.insert(c);
    return true;
}

void HttpDispatcher::Impl::leave(Connection* c)
{
    std::lock_guard guard(connLock);
    connections.erase(c);
}

// Beyond the connection limit: a short 503 and the end, without ever waiting on the client.
void HttpDispatcher::Impl::refuse(tcp::socket& socket)
{
    const int fd = socket.native_handle();
    char scrap[4096];
    while (::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    (void)!::send(fd, busyAnswer.data(), busyAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    error_code ec;
    socket.close(ec);
}

void HttpDispatcher::Impl::acceptFailed(const error_code& ec)
{
    // Out of descriptors and the like: wait a little longer each time, then try again.
    if (acceptDelayMs == 0)
        logError(owner, QStringLiteral("Accept "), QString::fromStdString(ec.message()));
    acceptDelayMs = std::clamp(acceptDelayMs * 2, 10, kMaxAcceptDelayMs);
    acceptRetry->expires_after(std::chrono::milliseconds(acceptDelayMs));
    acceptRetry->async_wait([this](error_code wec) {
        if (!wec && acceptor->is_open())
            accept();
    });
}

void HttpDispatcher::Impl::accept()
{
    acceptor->async_accept(net::make_strand(*ioc), [this](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor->is_open())
            return;
        if (ec) {
            acceptFailed(ec);
            return;
        }
        acceptDelayMs = 0;
        try {
            bool full;
            {
                std::lock_guard guard(connLock);
                full = stopping || int(connections.size()) >= connectionLimit;
            }
            if (full) {
                refuse(socket);
            } else {
                auto connection = std::make_shared<Connection>(std::move(socket), *this);
                if (enter(connection.get()))
                    connection->start();
            }
        } catch (const std::exception& e) { // out of memory and the like: this connection ends
            logError(owner, QStringLiteral("Accept "), QString::fromUtf8(e.what()));
        }
        accept();
    });
}

// ---- dispatcher ----

HttpDispatcher::HttpDispatcher(QObject* parent)
    : QObject(parent), m_threads(std::max(2, int(std::thread::hardware_concurrency()))), d(std::make_unique<Impl>())
{
    d->owner = this;
}

HttpDispatcher::~HttpDispatcher()
{
    Stop();
}

void HttpDispatcher::setHandler(HttpRequestHandler* handler)
{
    m_handler = handler;
}

void HttpDispatcher::setThreadCount(int n)
{
    m_threads = std::max(2, n);
}

bool HttpDispatcher::active() const
{
    return d->active;
}

QString HttpDispatcher::urlPrefix() const
{
    return d->prefix;
}

int HttpDispatcher::boundPort() const
{
    return d->active ? d->port.load() : 0;
}

UrlPrefix parseUrlPrefix(const QString& prefix)
{
    UrlPrefix p;
    const qsizetype schemeEnd = prefix.indexOf(QStringLiteral("://"));
    if (schemeEnd <= 0)
        throw EHttpServerError(QStringLiteral("Invalid URL prefix \"%1\"").arg(prefix));
    p.scheme = prefix.left(schemeEnd).toLower();
    if (p.scheme == u"https")
        throw EHttpServerError(QStringLiteral("HTTPS is not supported: \"%1\"").arg(prefix));
    if (p.scheme != u"http")
        throw EHttpServerError(QStringLiteral("Invalid URL prefix \"%1\"").arg(prefix));
    const QString rest = prefix.mid(schemeEnd + 3);
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash < 0 ? rest : rest.left(slash);
    p.path = slash < 0 ? QString() : rest.mid(slash);
    while (p.path.endsWith(u'/'))
        p.path.chop(1);
    const HostPort hostPort = parseHostPort(authority);
    if (hostPort.error == HostPortError::BadPort)
        throw EHttpServerError(QStringLiteral("Invalid port in URL prefix \"%1\"").arg(prefix));
    if (!hostPort.ok())
        throw EHttpServerError(QStringLiteral("Invalid host in URL prefix \"%1\"").arg(prefix));
    p.host = hostPort.host;
    p.port = hostPort.port < 0 ? 80 : hostPort.port;
    return p;
}

namespace {

// An acceptor listening at the prefix's address and port; throws EHttpServerError when it cannot.
std::unique_ptr<tcp::acceptor> listenAt(net::io_context& ioc, const UrlPrefix& p, const QString& prefix)
{
    auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(ioc));
    error_code ec;
    tcp::endpoint endpoint;
    const bool everyAddress = p.host == u"+" || p.host == u"*";
    if (everyAddress) {
        endpoint = tcp::endpoint(tcp::v6(), net::ip::port_type(p.port));
        acceptor->open(endpoint.protocol(), ec);
        if (ec) { // no IPv6 on this machine
            endpoint = tcp::endpoint(tcp::v4(), net::ip::port_type(p.port));
            acceptor->open(endpoint.protocol(), ec);
        } else {
            acceptor->set_option(net::ip::v6_only(false), ec);
        }
    } else {
        const QString host = p.host.compare(u"localhost", Qt::CaseInsensitive) == 0 ? QStringLiteral("127.0.0.1") : p.host;
        const auto address = net::ip::make_address(host.toStdString(), ec);
        if (ec)
            throw EHttpServerError(QStringLiteral("Cannot listen on \"%1\": the host is no IP address").arg(prefix));
        endpoint = tcp::endpoint(address, net::ip::port_type(p.port));
        acceptor->open(endpoint.protocol(), ec);
    }
    if (!ec)
        acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
        acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw EHttpServerError(QStringLiteral("Cannot listen on \"%1\": %2").arg(prefix, QString::fromStdString(ec.message())));

    return acceptor;
}

} // namespace

void HttpDispatcher::Start()
{
    if (d->active)
        return;
    if (!m_handler)
        throw EHttpServerError(QStringLiteral("The HTTP dispatcher has no request handler"));
    const QString prefix = m_handler->urlPrefix();
    const UrlPrefix p = parseUrlPrefix(prefix);

    auto ioc = std::make_unique<net::io_context>(m_threads);
    auto acceptor = listenAt(*ioc, p, prefix);
    d->ioc = std::move(ioc);
    d->acceptor = std::move(acceptor);
    d->acceptRetry = std::make_unique<net::steady_timer>(d->acceptor->get_executor());
    d->acceptDelayMs = 0;
    d->port = d->acceptor->local_endpoint().port();
    d->prefix = prefix;
    try {
        m_handler->serviceStarting();
    } catch (...) {
        d->acceptRetry.reset();
        d->acceptor.reset();
        d->ioc.reset();
        throw;
    }
    snapshotSettings();
    d->pool = std::make_unique<HandlerPool>(std::max(1, handlerThreads), std::size_t(std::max(1, maxQueuedRequests)));
    {
        std::lock_guard guard(d->connLock);
        d->stopping = false;
    }
    d->work.emplace(d->ioc->get_executor());
    d->accept();
    startIoThreads();
    d->active = true;
    if (onStart)
        onStart(this);
}

// The I/O threads: each runs the io_context until Stop lets it run out.
void HttpDispatcher::startIoThreads()
{
    for (int i = 0; i < m_threads; ++i)
        d->threads.emplace_back([ioc = d->ioc.get(), owner = this] {
            // sendfile has no MSG_NOSIGNAL: a client gone during a file answer must give EPIPE on
            // this thread, not a SIGPIPE that ends the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            for (;;) {
                try {
                    ioc->run();
                    return;
                } catch (const std::exception& e) { // a handler failed outside a request; keep serving
                    logError(owner, QStringLiteral("Worker "), exceptionMessage(e));
                } catch (...) {
                    logError(owner, QStringLiteral("Worker "), QStringLiteral("unknown exception"));
                }
            }
        });
}

// What the connections read while they run: fixed at Start.
void HttpDispatcher::snapshotSettings()
{
    Settings& s = d->settings;
    s.maxHeaderBytes = std::max(1024, maxHeaderBytes);
    s.idleTimeoutMs = std::max(1, idleTimeoutMs);
    s.ioTimeoutMs = std::max(1, ioTimeoutMs);
    s.minBytesPerSecond = std::max(1, minBytesPerSecond);
    s.maxBufferedBodyBytes = std::max<qint64>(0, maxBufferedBodyBytes);
    s.maxConnections = std::max(1, maxConnections);
    d->bodyBudget.setLimit(s.maxBufferedBodyBytes);
    d->handler = m_handler;
    int limit = s.maxConnections;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limit = std::min<rlim_t>(rlim_t(limit), files.rlim_cur > rlim_t(2 * kReservedDescriptors) ? files.rlim_cur - kReservedDescriptors
                                                                                                  : files.rlim_cur / 2);
    d->connectionLimit = std::max(1, limit);
    const QByteArray body = errorAnswer(QStringLiteral("ServiceUnavailable"), QStringLiteral("Too many connections"));
    d->busyAnswer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\nRetry-After: 1\r\n"
                    "Connection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body.toStdString();
}

void HttpDispatcher::Stop()
{
    if (!d->active)
        return;
    {
        std::lock_guard guard(d->connLock);
        d->stopping = true;
        for (Connection* c : d->connections)
            if (c->fd() >= 0)
                ::shutdown(c->fd(), SHUT_RDWR); // wakes reads and writes on every thread
    }
    std::promise<void> closed;
    net::post(d->acceptor->get_executor(), [this, &closed] {
        error_code ec;
        d->acceptRetry->cancel();
        d->acceptor->close(ec);
        closed.set_value();
    });
    closed.get_future().wait();
    d->pool->stop(); // handlers end: their sockets are shut down
    d->work.reset();
    for (auto& t : d->threads)
        t.join();
    d->threads.clear();
    d->pool.reset();
    d->acceptRetry.reset();
    d->acceptor.reset();
    d->ioc.reset();
    d->active = false;
    if (onStop)
        onStop(this);
}

} // namespace vorn::rest
