#include "HttpDispatcher.h"

#include "RestJson.h"

#include "logging/Ostel.h"

#include <QFile>
#include <QIODevice>
#include <QUrl>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vorn::rest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;

namespace {

constexpr qint64 kBlockSize = 1024 * 1024; // stream answers are copied in blocks of 1 MiB
constexpr quint64 kDrainLimit = 256 * 1024; // an unread body up to this size is skipped to keep the connection
constexpr std::size_t kReadSlack = 64 * 1024; // buffered bytes beyond the header bound: one read's worth
constexpr qint64 kBodyMsPerByte = 2; // each body byte received earns this much more waiting (500 bytes/s)

// Synchronous reads and writes on a non-blocking socket that give up after a time without progress,
// or when the time waited takes up the budget given (when one is given).
class BlockingSocket {
public:
    BlockingSocket(tcp::socket& socket, int timeoutMs, qint64* budgetMs = nullptr)
        : m_socket(socket), m_timeoutMs(timeoutMs), m_budgetMs(budgetMs)
    {
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec)
    {
        for (;;) {
            const std::size_t n = m_socket.read_some(buffers, ec);
            if (ec != net::error::would_block && ec != net::error::try_again)
                return n;
            if (!wait(POLLIN, ec))
                return 0;
        }
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers)
    {
        error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& ec)
    {
        for (;;) {
            const std::size_t n = m_socket.write_some(buffers, ec);
            if (ec != net::error::would_block && ec != net::error::try_again)
                return n;
            if (!wait(POLLOUT, ec))
                return 0;
        }
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers)
    {
        error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

    bool wait(short events, error_code& ec)
    {
        pollfd p{m_socket.native_handle(), events, 0};
        for (;;) {
            const int limit = m_budgetMs ? int(std::clamp<qint64>(*m_budgetMs, 0, m_timeoutMs)) : m_timeoutMs;
            const auto start = std::chrono::steady_clock::now();
            const int r = ::poll(&p, 1, limit);
            if (m_budgetMs)
                *m_budgetMs -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (r > 0) {
                ec = {};
                return true;
            }
            if (r == 0) {
                ec = net::error::timed_out;
                return false;
            }
            if (errno != EINTR) {
                ec = error_code(errno, boost::system::system_category());
                return false;
            }
        }
    }

private:
    tcp::socket& m_socket;
    int m_timeoutMs;
    qint64* m_budgetMs;
};

QByteArray toBytes(beast::string_view s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

class Connection;

struct HttpDispatcher::Impl {
    HttpDispatcher* owner = nullptr;
    std::unique_ptr<net::io_context> ioc;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<net::steady_timer> acceptRetry;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::mutex connLock;
    std::unordered_set<Connection*> connections;
    bool stopping = false;
    std::atomic<bool> active{false};
    std::atomic<int> port{0};
    QString prefix;

    bool enter(Connection* c);
    void leave(Connection* c);
    void accept();
};

class Connection : public std::enable_shared_from_this<Connection>, public HttpExchange {
public:
    Connection(tcp::socket&& socket, HttpDispatcher::Impl& impl)
        : m_stream(std::move(socket)), m_impl(impl), m_fd(m_stream.socket().native_handle())
    {
        error_code ec;
        m_stream.socket().non_blocking(true, ec);
        m_stream.socket().set_option(tcp::no_delay(true), ec);
    }

    ~Connection() override { m_impl.leave(this); }

    int fd() const { return m_fd; }

    void start() { readHeader(); }

    // ---- HttpExchange ----
    QByteArray method() const override { return toBytes(m_parser->get().method_string()); }
    QByteArray target() const override { return toBytes(m_parser->get().target()); }
    QByteArray header(QByteArrayView name) const override
    {
        const auto& fields = m_parser->get();
        auto it = fields.find(beast::string_view(name.data(), std::size_t(name.size())));
        return it == fields.end() ? QByteArray() : toBytes(it->value());
    }
    HeaderList headers() const override
    {
        HeaderList out;
        for (const auto& f : m_parser->get())
            out.append({toBytes(f.name_string()), toBytes(f.value())});
        return out;
    }
    QByteArray peerAddress() const override
    {
        error_code ec;
        const auto ep = m_stream.socket().remote_endpoint(ec);
        return ec ? QByteArray() : QByteArray::fromStdString(ep.address().to_string());
    }
    bool hasBody() const override { return m_chunked || m_length.value_or(0) > 0; }
    std::optional<quint64> contentLength() const override { return m_length; }
    bool bodyComplete() const override { return m_bodyDone; }
    bool answered() const override { return m_answered; }
    void closeAfterAnswer() override { m_close = true; }

    qint64 readBody(char* data, qint64 max) override
    {
        if (m_failed)
            return -1;
        if (m_bodyDone || max <= 0)
            return 0;
        if (m_expectContinue && !m_continueSent) {
            m_continueSent = true;
            static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!writeAll(net::buffer(kContinue, sizeof kContinue - 1)))
                return -1;
        }
        // A body that trickles in would hold this worker without end: the time spent waiting for it
        // is bounded by the I/O time-out plus a share per byte received.
        BlockingSocket socket(m_stream.socket(), m_impl.owner->ioTimeoutMs, &m_bodyWaitMs);
        if (!m_chunked) {
            const std::size_t want = std::size_t(std::min<quint64>(quint64(max), m_remaining));
            std::size_t n = 0;
            if (m_buffer.size() > 0) {
                n = net::buffer_copy(net::buffer(data, want), m_buffer.data());
                m_buffer.consume(n);
            } else {
                error_code ec;
                n = socket.read_some(net::buffer(data, want), ec);
                if (ec || n == 0)
                    return fail();
                // Take what else has arrived already, so the caller gets larger blocks.
                while (n < want) {
                    const std::size_t more = m_stream.socket().read_some(net::buffer(data + n, want - n), ec);
                    if (ec || more == 0)
                        break; // would block, or an error the next read reports
                    n += more;
                }
            }
            m_remaining -= n;
            m_bodyDone = m_remaining == 0;
            m_bodyWaitMs += qint64(n) * kBodyMsPerByte;
            return qint64(n);
        }
        auto& body = m_parser->get().body();
        for (;;) {
            body.data = data;
            body.size = std::size_t(max);
            body.more = true;
            error_code ec;
            http::read_some(socket, m_buffer, *m_parser, ec);
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec)
                return fail();
            const std::size_t n = std::size_t(max) - body.size;
            m_bodyDone = m_parser->is_done();
            m_bodyWaitMs += qint64(n) * kBodyMsPerByte;
            if (n > 0 || m_bodyDone)
                return qint64(n);
        }
    }

    bool writeAnswer(int status, QByteArrayView contentType, QByteArrayView body, const HeaderList& extra) override
    {
        std::string head = statusHead(status, contentType, extra);
        if (status != 204 && status != 304) {
            head += "Content-Length: ";
            head += std::to_string(body.size());
            head += "\r\n";
        }
        head += "\r\n";
        const std::array<net::const_buffer, 2> buffers{net::buffer(head), net::buffer(body.data(), std::size_t(body.size()))};
        return writeAll(buffers);
    }

    bool writeStream(int status, QByteArrayView contentType, QIODevice* device, qint64 length) override
    {
        std::string head = statusHead(status, contentType, {});
        if (length >= 0) {
            head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
            if (!writeAll(net::buffer(head)))
                return false;
            return length == 0 || sendBlocks(device, length);
        }
        head += "Transfer-Encoding: chunked\r\n\r\n";
        if (!writeAll(net::buffer(head)))
            return false;
        std::vector<char> block(kBlockSize);
        for (;;) {
            const qint64 n = device->read(block.data(), kBlockSize);
            if (n < 0) {
                m_close = true; // the answer cannot be ended properly
                return fail() >= 0;
            }
            if (n == 0)
                break;
            char size[24];
            const int len = std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
            const std::array<net::const_buffer, 3> chunk{net::buffer(size, std::size_t(len)), net::buffer(block.data(), std::size_t(n)),
                                                         net::buffer("\r\n", 2)};
            if (!writeAll(chunk))
                return false;
        }
        return writeAll(net::buffer("0\r\n\r\n", 5));
    }

private:
    int fail()
    {
        m_failed = true;
        m_close = true;
        return -1;
    }

    template <class Buffers>
    bool writeAll(const Buffers& buffers)
    {
        if (m_failed)
            return false;
        BlockingSocket socket(m_stream.socket(), m_impl.owner->ioTimeoutMs);
        error_code ec;
        net::write(socket, buffers, ec);
        if (ec) {
            fail();
            return false;
        }
        return true;
    }

    // The body of a stream answer: sendfile for plain files, else reads of 1 MiB.
    bool sendBlocks(QIODevice* device, qint64 length)
    {
        auto* file = qobject_cast<QFile*>(device);
        if (file && file->handle() >= 0 && !file->fileName().startsWith(u':')) {
            off_t offset = off_t(file->pos());
            qint64 left = length;
            BlockingSocket socket(m_stream.socket(), m_impl.owner->ioTimeoutMs);
            while (left > 0) {
                const ssize_t n = ::sendfile(m_fd, file->handle(), &offset, std::size_t(std::min(left, kBlockSize)));
                if (n > 0) {
                    left -= n;
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    error_code ec;
                    if (!socket.wait(POLLOUT, ec))
                        return fail() >= 0;
                    continue;
                }
                return fail() >= 0; // error, or the file became shorter: the answer cannot be completed
            }
            return true;
        }
        std::vector<char> block(std::size_t(std::min(length, kBlockSize)));
        qint64 left = length;
        while (left > 0) {
            const qint64 n = device->read(block.data(), std::min<qint64>(left, qint64(block.size())));
            if (n <= 0)
                return fail() >= 0;
            if (!writeAll(net::buffer(block.data(), std::size_t(n))))
                return false;
            left -= n;
        }
        return true;
    }

    bool canSkipBody() const
    {
        if (m_bodyDone)
            return true;
        if (m_chunked || (m_expectContinue && !m_continueSent))
            return false;
        return m_remaining <= kDrainLimit;
    }

    std::string statusHead(int status, QByteArrayView contentType, const HeaderList& extra)
    {
        m_answered = true;
        if (!canSkipBody())
            m_close = true;
        std::string head = "HTTP/1.1 " + std::to_string(status) + ' ';
        const auto reason = http::obsolete_reason(http::status(status));
        head.append(reason.data(), reason.size());
        head += "\r\n";
        if (!contentType.isEmpty()) {
            head += "Content-Type: ";
            head.append(contentType.data(), std::size_t(contentType.size()));
            head += "\r\n";
        }
        for (const auto& h : extra) {
            head.append(h.first.constData(), std::size_t(h.first.size()));
            head += ": ";
            head.append(h.second.constData(), std::size_t(h.second.size()));
            head += "\r\n";
        }
        if (m_close)
            head += "Connection: close\r\n";
        else if (m_http10)
            head += "Connection: keep-alive\r\n";
        return head;
    }

    void readHeader()
    {
        m_parser.emplace();
        m_parser->header_limit(std::uint32_t(m_impl.owner->maxHeaderBytes));
        m_parser->body_limit(boost::none);
        // Chunk sizes, extensions and trailers are buffered until their line ends: bound them too.
        m_buffer.max_size(std::size_t(m_impl.owner->maxHeaderBytes) + kReadSlack);
        m_stream.expires_after(std::chrono::milliseconds(m_impl.owner->idleTimeoutMs));
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(error_code ec)
    {
        m_stream.expires_never();
        m_answered = m_failed = m_close = m_continueSent = false;
        if (ec) {
            if (ec == http::error::header_limit) {
                m_bodyDone = true;
                m_close = true;
                writeAnswer(431, "application/json; charset=utf-8",
                            errorAnswer(QStringLiteral("RequestHeaderFieldsTooLarge"),
                                        QStringLiteral("The request header exceeds %1 bytes").arg(m_impl.owner->maxHeaderBytes)),
                            {});
                closeGracefully();
            } else if (ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream
                       && ec != http::error::partial_message) {
                m_bodyDone = true;
                m_close = true;
                writeAnswer(400, "application/json; charset=utf-8",
                            errorAnswer(QStringLiteral("BadRequest"), QStringLiteral("Malformed request: %1").arg(QString::fromStdString(ec.message()))),
                            {});
                closeGracefully();
            }
            return; // end of stream, time-out, reset: the connection ends
        }
        auto& req = m_parser->get();
        m_chunked = m_parser->chunked();
        if (!m_chunked && req.find(http::field::transfer_encoding) != req.end()) {
            // A transfer coding without a final "chunked": the body's end is unknown.
            m_bodyDone = false; // what follows is read away briefly, so the answer arrives
            m_close = true;
            writeAnswer(400, "application/json; charset=utf-8",
                        errorAnswer(QStringLiteral("BadRequest"), QStringLiteral("Malformed request: unsupported transfer coding")), {});
            closeGracefully();
            return;
        }
        m_length.reset();
        if (auto len = m_parser->content_length())
            m_length = quint64(*len);
        m_remaining = m_length.value_or(0);
        m_bodyDone = !m_chunked && m_remaining == 0;
        m_bodyWaitMs = m_impl.owner->ioTimeoutMs;
        m_expectContinue = beast::iequals(req[http::field::expect], "100-continue");
        m_http10 = req.version() < 11;
        // An HTTP/1.0 peer knows no transfer codings, so such framing may be read differently on
        // the way: serve the request, then close.
        m_close = !m_parser->keep_alive() || (m_http10 && m_chunked);

        try {
            if (HttpRequestHandler* handler = m_impl.owner->handler())
                handler->handle(*this);
        } catch (const std::exception& e) {
            ostelError(ostel(m_impl.owner), QStringLiteral("Request "), QVariant(exceptionMessage(e)), vornError);
            if (!m_answered)
                writeAnswer(500, "application/json; charset=utf-8",
                            errorAnswer(errorCodeOf(exceptionClassName(e)), exceptionMessage(e)), {});
        } catch (...) {
            if (!m_answered)
                writeAnswer(500, "application/json; charset=utf-8", errorAnswer(QStringLiteral("Exception"), QStringLiteral("Unknown exception")), {});
        }
        if (!m_answered)
            writeAnswer(500, "application/json; charset=utf-8", errorAnswer(QStringLiteral("NoAnswer"), QStringLiteral("The request was not answered")), {});
        if (m_failed)
            return;
        if (!m_bodyDone && !m_close)
            skipBody();
        if (m_close || m_failed) {
            closeGracefully();
            return;
        }
        readHeader();
    }

    void skipBody()
    {
        char scrap[16384];
        while (!m_bodyDone && !m_failed)
            if (readBody(scrap, sizeof scrap) < 0)
                return;
    }

    // Ends the sending side, then reads what the peer still sends for a moment, so that unread
    // data does not turn the close into a reset that loses the answer.
    void closeGracefully()
    {
        error_code ec;
        auto& socket = m_stream.socket();
        socket.shutdown(tcp::socket::shutdown_send, ec);
        if (!m_bodyDone && !m_failed) {
            BlockingSocket blocking(socket, 500);
            char scrap[16384];
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < until) {
                const std::size_t n = blocking.read_some(net::buffer(scrap), ec);
                if (ec || n == 0)
                    break;
            }
        }
        socket.close(ec);
    }

    beast::tcp_stream m_stream;
    HttpDispatcher::Impl& m_impl;
    int m_fd;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::buffer_body>> m_parser;
    std::optional<quint64> m_length;
    quint64 m_remaining = 0;
    qint64 m_bodyWaitMs = 0; // what reading the body may still wait in all
    bool m_chunked = false;
    bool m_bodyDone = true;
    bool m_expectContinue = false;
    bool m_continueSent = false;
    bool m_http10 = false;
    bool m_answered = false;
    bool m_close = false;
    bool m_failed = false;
};

bool HttpDispatcher::Impl::enter(Connection* c)
{
    std::lock_guard guard(connLock);
    if (stopping)
        return false;
    connections.insert(c);
    return true;
}

void HttpDispatcher::Impl::leave(Connection* c)
{
    std::lock_guard guard(connLock);
    connections.erase(c);
}

void HttpDispatcher::Impl::accept()
{
    acceptor->async_accept(net::make_strand(*ioc), [this](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor->is_open())
            return;
        if (ec) { // out of descriptors and the like: try again shortly
            ostelError(ostel(owner), QStringLiteral("Accept "), QVariant(QString::fromStdString(ec.message())), vornError);
            acceptRetry->expires_after(std::chrono::milliseconds(50));
            acceptRetry->async_wait([this](error_code wec) {
                if (!wec && acceptor->is_open())
                    accept();
            });
            return;
        }
        auto connection = std::make_shared<Connection>(std::move(socket), *this);
        if (enter(connection.get()))
            connection->start();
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
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon < 0 || (authority.startsWith(u'[') && colon < authority.indexOf(u']')))
        p.port = 80, p.host = authority;
    else {
        bool ok = false;
        p.port = authority.mid(colon + 1).toInt(&ok);
        if (!ok || p.port < 0 || p.port > 65535)
            throw EHttpServerError(QStringLiteral("Invalid port in URL prefix \"%1\"").arg(prefix));
        p.host = authority.left(colon);
    }
    if (p.host.startsWith(u'[') && p.host.endsWith(u']'))
        p.host = p.host.mid(1, p.host.size() - 2);
    if (p.host.isEmpty())
        throw EHttpServerError(QStringLiteral("Invalid host in URL prefix \"%1\"").arg(prefix));
    return p;
}

void HttpDispatcher::Start()
{
    if (d->active)
        return;
    if (!m_handler)
        throw EHttpServerError(QStringLiteral("The HTTP dispatcher has no request handler"));
    const QString prefix = m_handler->urlPrefix();
    const UrlPrefix p = parseUrlPrefix(prefix);

    auto ioc = std::make_unique<net::io_context>(m_threads);
    auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(*ioc));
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

    d->ioc = std::move(ioc);
    d->acceptor = std::move(acceptor);
    d->acceptRetry = std::make_unique<net::steady_timer>(d->acceptor->get_executor());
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
    {
        std::lock_guard guard(d->connLock);
        d->stopping = false;
    }
    d->work.emplace(d->ioc->get_executor());
    d->accept();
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
                    ostelError(ostel(owner), QStringLiteral("Worker "), QVariant(exceptionMessage(e)), vornError);
                } catch (...) {
                    ostelError(ostel(owner), QStringLiteral("Worker "), QVariant(QStringLiteral("unknown exception")), vornError);
                }
            }
        });
    d->active = true;
    if (onStart)
        onStart(this);
}

void HttpDispatcher::Stop()
{
    if (!d->active)
        return;
    {
        std::lock_guard guard(d->connLock);
        d->stopping = true;
        for (Connection* c : d->connections)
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
    d->work.reset();
    for (auto& t : d->threads)
        t.join();
    d->threads.clear();
    d->acceptRetry.reset();
    d->acceptor.reset();
    d->ioc.reset();
    d->active = false;
    if (onStop)
        onStop(this);
}

} // namespace vorn::rest
