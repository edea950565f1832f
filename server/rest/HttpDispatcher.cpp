/*
 * Runs the listening side of the HTTP server: it parses the URL prefix, binds the port, hands
 * accepted sockets to connections and takes it all down again. Start builds the contexts and the
 * acceptor, copies the settings and starts the threads; from then on accept() re-arms itself,
 * directly or through the timer in backOff(). An accepted socket passes admit() and enter() and
 * gives its place back in leave(), or it goes to refuse(). The connection set, admitted and
 * stopping are shared between threads under connLock. Stop ends the acceptor first, then the
 * handlers, the connections and the I/O threads.
 */
#include "HttpDispatcher.h"

#include "HttpConnection.h"
#include "HttpTransport.h"

#include "RestJson.h"
#include "TransportErrors.h"

#include <QDir>

#include "core/DescriptorBudget.h"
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

constexpr int kMaxAcceptDelayMs = 1000;
constexpr int kRefusalPauseMs = 5;

} // namespace

namespace transport {

void logError(const QObject* owner, const QString& context, const QString& message) noexcept
{
    // The function is noexcept, so an exception leaving it would end the process; a failed log
    // call is counted instead.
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

bool HttpDispatcher::Impl::admit()
{
    // Places are the filed connections plus those admitted but not yet filed. With a limit of 100,
    // 98 filed and 2 admitted, the next one is refused.
    std::lock_guard guard(connLock);
    if (stopping || int(connections.size()) + admitted >= connectionLimit)
        return false;
    // Taken after the limit check, so a connection refused there holds no descriptor place.
    if (!DescriptorBudget::process().tryTake(DescriptorBudget::Use::Rest))
        return false;
    ++admitted;
    return true;
}

void HttpDispatcher::Impl::enter(Connection* c)
{
    // Both changes happen under one lock, so admit() counts the same total before and after and
    // cannot let one too many in.
    std::lock_guard guard(connLock);
    --admitted;
    connections.insert(c);
}

void HttpDispatcher::Impl::leave(Connection* c)
{
    // The place goes back only if the pointer was still filed, so a second call for the same
    // connection gives nothing back twice.
    std::lock_guard guard(connLock);
    if (connections.erase(c))
        DescriptorBudget::process().give(DescriptorBudget::Use::Rest);
}

// Beyond the connection limit: a short 503 and the end, without ever waiting on the client.
void HttpDispatcher::Impl::refuse(tcp::socket& socket)
{
    // Closing a socket with unread input makes TCP send a reset, which can destroy the 503 before
    // the client reads it. So what has already arrived is drained first; MSG_DONTWAIT ends the
    // loop when nothing more is there.
    const int fd = socket.native_handle();
    char scrap[4096];
    while (::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    (void)!::send(fd, busyAnswer.data(), busyAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    error_code ec;
    socket.close(ec);
}

void HttpDispatcher::Impl::backOff(const error_code& ec)
{
    // Out of descriptors: wait a little longer each time, then try again. Budget spent (no error):
    // a short pause, so a flood of refusals cannot keep an I/O thread busy.
    if (ec) {
        // Zero means the last accept worked, so only the first failure of a run is logged.
        if (acceptDelayMs == 0)
            logError(owner, QStringLiteral("Accept "), QString::fromStdString(ec.message()));
        // Failures in a row wait 10, 20, 40 and so on up to 640 ms, then 1000 ms each; the lower
        // bound of 10 is what gets the doubling off zero.
        acceptDelayMs = std::clamp(acceptDelayMs * 2, 10, kMaxAcceptDelayMs);
    }
    acceptRetry->expires_after(std::chrono::milliseconds(ec ? acceptDelayMs : kRefusalPauseMs));
    acceptRetry->async_wait([self = shared_from_this()](error_code wec) {
        // The timer may have expired just before Stop cancelled it; the wait then reports no
        // error, and only the closed acceptor shows that accepting is over.
        if (!wec && self->acceptor && self->acceptor->is_open())
            self->accept();
    });
}

void HttpDispatcher::Impl::accept()
{
    // Contexts are used in turn: with 4 of them, the sockets go to 0, 1, 2, 3, then 0 again.
    net::io_context& target = *iocs[nextIoc++ % iocs.size()];
    // The new socket belongs to the target context, but this callback runs on the acceptor's own,
    // the first. Since one thread runs that context, the accept state needs no lock.
    acceptor->async_accept(target.get_executor(), [self = shared_from_this()](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !self->acceptor->is_open())
            return;
        if (ec) {
            self->backOff(ec);
            return;
        }
        if (!self->admit()) {
            // Beyond the limit or the budget: told at once, and accepting pauses briefly.
            self->refuse(socket);
            self->backOff({});
            return;
        }
        try {
            auto connection = std::make_shared<Connection>(std::move(socket), self);
            self->enter(connection.get());
            connection->start();
        } catch (const std::exception& e) { // out of memory and the like: this connection ends
            {
                std::lock_guard guard(self->connLock);
                --self->admitted;
            }
            DescriptorBudget::process().give(DescriptorBudget::Use::Rest);
            logError(self->owner, QStringLiteral("Accept "), QString::fromUtf8(e.what()));
        }
        // A connection got through, so the next failure starts again at the shortest delay and is
        // logged.
        self->acceptDelayMs = 0;
        self->accept();
    });
}

// ---- dispatcher ----

HttpDispatcher::HttpDispatcher(QObject* parent)
    : QObject(parent), m_threads(std::max(2, int(std::thread::hardware_concurrency()))), d(std::make_shared<Impl>())
{
    d->owner = this;
}

HttpDispatcher::~HttpDispatcher()
{
    Stop();
}

void HttpDispatcher::setHandler(HttpRequestHandler* handler)
{
    // The handler is not owned and must outlive the service. Requests use the copy made by Start,
    // so a change while active waits for the next Start.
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
    // Stays readable after a Stop that abandoned nothing; after one that did, the fresh state has
    // an empty prefix.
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
    // A path of only slashes ends up empty, the same as no path at all.
    while (p.path.endsWith(u'/'))
        p.path.chop(1);
    const HostPort hostPort = parseHostPort(authority);
    if (hostPort.error == HostPortError::BadPort)
        throw EHttpServerError(QStringLiteral("Invalid port in URL prefix \"%1\"").arg(prefix));
    if (!hostPort.ok())
        throw EHttpServerError(QStringLiteral("Invalid host in URL prefix \"%1\"").arg(prefix));
    p.host = hostPort.host;
    // Without a port the HTTP default applies. Port 0 is kept: bind then lets the system choose
    // one, which Start reads back.
    p.port = hostPort.port < 0 ? 80 : hostPort.port;
    return p;
}

namespace {

// An acceptor listening at the prefix's address and port; throws EHttpServerError when it cannot.
std::unique_ptr<tcp::acceptor> listenAt(net::io_context& ioc, const UrlPrefix& p, const QString& prefix)
{
    auto acceptor = std::make_unique<tcp::acceptor>(ioc.get_executor());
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
            // Lets the one IPv6 socket take IPv4 clients as well.
            acceptor->set_option(net::ip::v6_only(false), ec);
        }
    } else {
        // make_address takes only literal addresses and resolves no names, so localhost is mapped
        // by hand, to IPv4 loopback only.
        const QString host = p.host.compare(u"localhost", Qt::CaseInsensitive) == 0 ? QStringLiteral("127.0.0.1") : p.host;
        const auto address = net::ip::make_address(host.toStdString(), ec);
        if (ec)
            throw EHttpServerError(QStringLiteral("Cannot listen on \"%1\": the host is no IP address").arg(prefix));
        endpoint = tcp::endpoint(address, net::ip::port_type(p.port));
        acceptor->open(endpoint.protocol(), ec);
    }
    // Must come before bind: it allows a restart to take the port while old connections still
    // linger in TIME_WAIT. From here each step runs only if the one before worked, so ec keeps the
    // first error for the message.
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

    // Built in locals first: if listenAt throws, d is still as it was and Start can be called
    // again.
    std::vector<std::unique_ptr<net::io_context>> iocs;
    for (int i = 0; i < m_threads; ++i)
        iocs.push_back(std::make_unique<net::io_context>(1));
    auto acceptor = listenAt(*iocs.front(), p, prefix);
    d->iocs = std::move(iocs);
    d->acceptor = std::move(acceptor);
    d->acceptRetry = std::make_unique<net::steady_timer>(d->acceptor->get_executor());
    d->acceptDelayMs = 0;
    // Read from the socket, not from the prefix, because a prefix with port 0 gets its real port
    // only at bind.
    d->port = d->acceptor->local_endpoint().port();
    d->prefix = prefix;
    try {
        m_handler->serviceStarting();
    } catch (...) {
        // Releases the port again. The timer and the acceptor go before the contexts they refer
        // to.
        d->acceptRetry.reset();
        d->acceptor.reset();
        d->iocs.clear();
        throw;
    }
    // Comes after serviceStarting(), so settings the handler changes there still count for this
    // run.
    snapshotSettings();
    d->pool = std::make_unique<HandlerPool>(std::max(1, handlerThreads), std::size_t(std::max(1, maxQueuedRequests)));
    d->stopped = false;
    {
        std::lock_guard guard(d->connLock);
        d->stopping = false;
    }
    d->work.clear();
    // Without these guards, run() would return at once on a context that has no connection yet,
    // and its thread would end.
    for (auto& ioc : d->iocs)
        d->work.emplace_back(ioc->get_executor());
    // The first accept is queued before any I/O thread exists, so nothing else can touch the
    // acceptor yet.
    d->accept();
    startIoThreads();
    d->active = true;
    if (onStart)
        onStart(this);
}

// The I/O threads: each runs the io_context until Stop lets it run out.
void HttpDispatcher::startIoThreads()
{
    // m_threads must still be the number of contexts Start made, since each index is looked up in
    // iocs.
    for (int i = 0; i < m_threads; ++i)
        d->threads.emplace_back([ioc = d->iocs[std::size_t(i)].get(), owner = this] {
            // sendfile has no MSG_NOSIGNAL: a client gone during a file answer must give EPIPE on
            // this thread, not a SIGPIPE that ends the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            // An exception leaves run() but does not stop the context, so run() can simply be
            // called again. It returns normally once the context is out of work, and that ends the
            // thread.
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
    // Lower bounds keep a zero or negative setting from disabling a limit or a time-out: an
    // idleTimeoutMs of 0 becomes 1, a maxHeaderBytes of 100 becomes 1024.
    s.maxHeaderBytes = std::max(1024, maxHeaderBytes);
    s.idleTimeoutMs = std::max(1, idleTimeoutMs);
    s.ioTimeoutMs = std::max(1, ioTimeoutMs);
    s.minBytesPerSecond = std::max(1, minBytesPerSecond);
    s.maxBufferedBodyBytes = std::max<qint64>(0, maxBufferedBodyBytes);
    s.maxConnections = std::max(1, maxConnections);
    s.spoolFolder = spoolFolder.isEmpty() ? QDir::tempPath() : spoolFolder;
    s.sendBufferBytes = std::max(4096, sendBufferBytes);
    d->bodyBudget.setLimit(s.maxBufferedBodyBytes);
    ByteBudget::spool().setLimit(std::max<qint64>(0, maxSpoolBytes));
    d->handler = m_handler;
    // The descriptor budget bounds the connections too (enter() takes from it).
    d->connectionLimit = std::min(s.maxConnections, std::max(1, DescriptorBudget::process().limit(DescriptorBudget::Use::Rest)));
    // Built once here, so refusing a connection under load costs no formatting.
    const ErrorAnswer busy = transportError(TransportError::TooManyConnections);
    const QByteArray body = errorAnswer(busy.code, busy.message);
    d->busyAnswer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + kJsonContentType.toByteArray().toStdString()
        + "\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
        + body.toStdString();
}

void HttpDispatcher::Stop()
{
    if (!d->active)
        return;
    const auto bound = std::chrono::milliseconds(std::max(0, stopTimeoutMs));
    // 1. No new connections; every connection's socket is shut, which ends its reads and writes.
    {
        std::lock_guard guard(d->connLock);
        // Set under the same lock as the walk, so admit() lets nobody in from here on. A
        // connection admitted but not yet filed is missed by this walk and caught by the second
        // one below.
        d->stopping = true;
        for (Connection* c : d->connections)
            if (c->fd() >= 0)
                ::shutdown(c->fd(), SHUT_RDWR);
    }
    std::promise<void> closed;
    auto closing = closed.get_future();
    // The acceptor and its timer are used on their context's thread, so they are closed there too.
    // Capturing closed by reference is sound because this function waits for it.
    net::post(d->acceptor->get_executor(), [impl = d.get(), &closed] {
        error_code ec;
        impl->acceptRetry->cancel();
        impl->acceptor->close(ec);
        closed.set_value();
    });
    // Called on the acceptor's I/O thread, this would wait for itself. Afterwards no accept
    // callback is under way, so the set gains no more connections.
    closing.wait();
    // 2. Handlers get until the bound; one stuck in a system call is left behind.
    m_abandoned = d->pool->stop(bound);
    // 3. What is left of every connection ends on its strand; then the I/O threads run out.
    std::vector<std::shared_ptr<Connection>> left;
    {
        // lock() gives null for a connection already being destroyed, which needs no abort.
        std::lock_guard guard(d->connLock);
        for (Connection* c : d->connections)
            if (auto alive = c->weak_from_this().lock())
                left.push_back(std::move(alive));
    }
    for (auto& c : left)
        c->abort();
    left.clear(); // outside the lock: the last reference ends a connection, which takes the lock
    // With the guards gone, each run() returns when its last pending operation is done, so the
    // joins can finish.
    d->work.clear();
    for (auto& t : d->threads)
        t.join();
    d->threads.clear();
    d->stopped = true;
    d->active = false;
    if (!m_abandoned.isEmpty()) {
        logError(this, QStringLiteral("Stop "),
                 QStringLiteral("%1 request(s) abandoned after %2 ms: %3").arg(m_abandoned.size()).arg(bound.count()).arg(m_abandoned.join(QStringLiteral(", "))));
        // Their connections keep the old state (and its io_context) alive until they end.
        d->pool.reset();
        // A new Start must not share contexts, budget or connection set with requests still
        // running, so it gets a state of its own.
        auto fresh = std::make_shared<Impl>();
        fresh->owner = this;
        d = std::move(fresh);
    } else {
        d->pool.reset();
        d->acceptRetry.reset();
        d->acceptor.reset();
        d->iocs.clear();
    }
    if (onStop)
        onStop(this);
}

} // namespace vorn::rest
