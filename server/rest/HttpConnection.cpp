#include "HttpConnection.h"

#include "RestJson.h"

#include "core/VornException.h"

#include <QFile>
#include <QIODevice>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vorn::rest::transport {

namespace {

constexpr QByteArrayView kJson = "application/json; charset=utf-8";
constexpr qint64 kBlockSize = 1024 * 1024;      // stream answers go out in blocks of 1 MiB
constexpr quint64 kDrainLimit = 256 * 1024;     // an unread body up to this size is skipped to keep the connection
constexpr std::size_t kReadSlack = 64 * 1024;   // buffered bytes beyond the header bound
constexpr std::size_t kFirstBytes = 64 * 1024;  // a streamed body's handler starts once this much (or all) is there
constexpr qint64 kBufferStep = 64 * 1024;       // a buffered body of unknown length grows by this much
constexpr int kBudgetRetryMs = 20;              // a body waiting for room in the buffer budget looks again after this
constexpr int kLingerMs = 2000;                 // what a closing connection still reads away

QByteArray toBytes(beast::string_view s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

bool isFramingError(const error_code& ec)
{
    return ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream
        && ec != http::error::partial_message && ec != http::error::need_buffer;
}

} // namespace

// An answer on its way: the head and an in-memory body, or the head and a stream.
struct Connection::Outgoing {
    std::string head;
    QByteArray body;
    QIODevice* device = nullptr;
    std::unique_ptr<QIODevice> owned;
    qint64 left = 0;       // stream bytes still to send; -1: until the device ends
    bool chunked = false;
    int fileFd = -1;       // sendfile from here when the device is a file
    off_t fileOffset = 0;
    std::promise<bool>* done = nullptr;
    // Bytes now being written: pending[sent...].
    std::string framing;   // chunk size line or final chunk
    std::vector<char> block;
    std::size_t blockSize = 0;
    std::size_t sent = 0;
    bool streamEnded = false;
};

// The socket as the handler thread reads it: poll-based waits under the body's deadline.
struct Connection::FdStream {
    Connection& c;

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec)
    {
        auto it = net::buffer_sequence_begin(buffers);
        const auto end = net::buffer_sequence_end(buffers);
        for (; it != end; ++it) {
            const net::mutable_buffer b = *it;
            if (b.size() == 0)
                continue;
            const qint64 n = c.recvSome(static_cast<char*>(b.data()), b.size());
            if (n > 0) {
                ec = {};
                return std::size_t(n);
            }
            ec = n == 0 ? error_code(net::error::eof) : error_code(net::error::timed_out);
            return 0;
        }
        ec = {};
        return 0;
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
};

Connection::Connection(tcp::socket&& socket, HttpDispatcher::Impl& impl)
    : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_impl(impl), m_settings(impl.settings), m_fd(m_socket.native_handle())
{
    error_code ec;
    m_socket.non_blocking(true, ec);
    m_socket.set_option(tcp::no_delay(true), ec);
}

Connection::~Connection()
{
    if (m_bodyBudget)
        m_impl.bodyBudget.give(m_bodyBudget);
    closeSocket();
    m_impl.leave(this);
}

void Connection::start()
{
    readHeader();
}

// ---- request data ----

QByteArray Connection::method() const
{
    return toBytes(m_parser->get().method_string());
}

QByteArray Connection::target() const
{
    return toBytes(m_parser->get().target());
}

QByteArray Connection::header(QByteArrayView name) const
{
    const auto& fields = m_parser->get();
    auto it = fields.find(beast::string_view(name.data(), std::size_t(name.size())));
    return it == fields.end() ? QByteArray() : toBytes(it->value());
}

HeaderList Connection::headers() const
{
    HeaderList out;
    for (const auto& f : m_parser->get())
        out.append({toBytes(f.name_string()), toBytes(f.value())});
    return out;
}

QByteArray Connection::peerAddress() const
{
    error_code ec;
    const auto ep = m_socket.remote_endpoint(ec);
    return ec ? QByteArray() : QByteArray::fromStdString(ep.address().to_string());
}

// ---- time-outs ----

void Connection::begin(Phase& phase)
{
    phase.start = Clock::now();
    phase.bytes = 0;
}

Clock::time_point Connection::deadline(const Phase& phase) const
{
    const auto io = std::chrono::milliseconds(m_settings.ioTimeoutMs);
    const auto earned = std::chrono::milliseconds(phase.bytes * 1000 / std::max(1, m_settings.minBytesPerSecond));
    return std::min(Clock::now() + io, phase.start + io + earned);
}

void Connection::arm(Clock::time_point deadline)
{
    m_timer.expires_at(deadline);
    m_timer.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || self->m_timer.expiry() > Clock::now())
            return; // cancelled, or armed again since
        self->m_timedOut = true;
        error_code ignored;
        self->m_socket.cancel(ignored);
    });
}

void Connection::disarm()
{
    m_timer.cancel();
}

bool Connection::waitSocket(short events)
{
    pollfd p{m_fd, events, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline(m_bodyPhase) - Clock::now()).count();
        if (left <= 0)
            return false;
        const int r = ::poll(&p, 1, int(left));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// Handler side: some body bytes from the socket; 0 at the peer's end, -1 on failure or time-out.
qint64 Connection::recvSome(char* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(m_fd, data, size, MSG_DONTWAIT);
        if (n >= 0) {
            m_bodyPhase.bytes += n;
            return n;
        }
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitSocket(POLLIN))
            return -1;
    }
}

// ---- header ----

void Connection::readHeader()
{
    m_parser.emplace();
    m_parser->header_limit(std::uint32_t(m_settings.maxHeaderBytes));
    m_parser->body_limit(boost::none);
    // Chunk sizes, extensions and trailers are buffered until their line ends: bound them too.
    m_buffer.max_size(std::size_t(m_settings.maxHeaderBytes) + kReadSlack);
    arm(Clock::now() + std::chrono::milliseconds(m_settings.idleTimeoutMs));
    http::async_read_header(m_socket, m_buffer, *m_parser, [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void Connection::onHeader(error_code ec)
{
    disarm();
    m_answered = m_close = m_continueSent = m_buffered = false;
    m_body.clear();
    m_bodyFilled = m_bodyRead = 0;
    if (ec) {
        m_bodyDone = true;
        m_close = true;
        if (ec == http::error::header_limit)
            answerError(431, QStringLiteral("RequestHeaderFieldsTooLarge"),
                        QStringLiteral("The request header exceeds %1 bytes").arg(m_settings.maxHeaderBytes));
        else if (isFramingError(ec))
            answerError(400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request: %1").arg(QString::fromStdString(ec.message())));
        else
            fail(); // end of stream, time-out, reset: the connection ends
        return;
    }
    if (acceptHeader())
        planBody();
}

bool Connection::acceptHeader()
{
    auto& req = m_parser->get();
    m_http10 = req.version() < 11;
    m_chunked = m_parser->chunked();
    m_length.reset();
    if (auto len = m_parser->content_length())
        m_length = quint64(*len);
    m_remaining = m_length.value_or(0);
    m_bodyDone = !m_chunked && m_remaining == 0;
    m_expectContinue = beast::iequals(req[http::field::expect], "100-continue");
    // An HTTP/1.0 peer knows no transfer codings, so such framing may be read differently on
    // the way: serve the request, then close.
    m_close = !m_parser->keep_alive() || (m_http10 && m_chunked);

    if (!m_chunked && req.find(http::field::transfer_encoding) != req.end()) {
        // A transfer coding without a final "chunked": the body's end is unknown.
        m_bodyDone = false; // what follows is read away briefly, so the answer arrives
        m_close = true;
        answerError(400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request: unsupported transfer coding"));
        return false;
    }
    const std::size_t hosts = req.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && !m_http10)) {
        m_close = true;
        answerError(400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request: a request needs exactly one Host header"));
        return false;
    }
    return true;
}

// ---- body ----

void Connection::planBody()
{
    BodyPlan plan;
    try {
        plan = m_impl.handler->planBody(*this);
    } catch (const std::exception& e) {
        logError(m_impl.owner, QStringLiteral("Request "), exceptionMessage(e));
        answerError(500, errorCodeOf(exceptionClassName(e)), exceptionMessage(e));
        return;
    } catch (...) {
        answerError(500, QStringLiteral("Exception"), QStringLiteral("Unknown exception"));
        return;
    }
    if (m_bodyDone || plan.mode == BodyPlan::Ignore) {
        dispatch();
        return;
    }
    if (plan.mode == BodyPlan::Buffer && m_length && qint64(*m_length) > plan.limit) {
        answerError(413, QStringLiteral("PayloadTooLarge"), QStringLiteral("The request body exceeds %1 bytes").arg(plan.limit));
        return;
    }
    begin(m_bodyPhase);
    if (m_expectContinue && !m_continueSent)
        sendContinue(plan);
    else
        startBody(plan);
}

void Connection::sendContinue(BodyPlan plan)
{
    m_continueSent = true;
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    arm(Clock::now() + std::chrono::milliseconds(m_settings.ioTimeoutMs));
    net::async_write(m_socket, net::buffer(kContinue, sizeof kContinue - 1), [self = shared_from_this(), plan](error_code ec, std::size_t) {
        self->disarm();
        if (ec)
            self->fail();
        else
            self->startBody(plan);
    });
}

void Connection::startBody(BodyPlan plan)
{
    if (plan.mode == BodyPlan::Stream) {
        awaitBody();
        return;
    }
    m_bodyLimit = plan.limit;
    const qint64 want = m_length ? qint64(*m_length) : std::min<qint64>(kBufferStep, m_bodyLimit + 1);
    // A body of known length waits for room for all of it, so bodies never hold parts of the
    // budget while waiting for each other.
    if (!m_impl.bodyBudget.tryTake(want)) {
        if (Clock::now() - m_bodyPhase.start > std::chrono::milliseconds(m_settings.ioTimeoutMs) || want > m_impl.bodyBudget.limit()) {
            m_close = true;
            answerError(503, QStringLiteral("ServiceUnavailable"), QStringLiteral("The server is busy; try again later"), {{"Retry-After", "1"}});
            return;
        }
        m_timer.expires_after(std::chrono::milliseconds(kBudgetRetryMs));
        m_timer.async_wait([self = shared_from_this(), plan](error_code ec) {
            if (ec)
                return;
            bool stopping;
            {
                std::lock_guard guard(self->m_impl.connLock);
                stopping = self->m_impl.stopping;
            }
            if (stopping)
                self->fail();
            else
                self->startBody(plan);
        });
        return;
    }
    m_bodyBudget = want;
    m_body.resize(want);
    m_bodyFilled = 0;
    bufferBody();
}

// Reads a body whole into m_body, through the parser (so chunked bodies too).
void Connection::bufferBody()
{
    if (m_parser->is_done()) {
        m_body.truncate(m_bodyFilled);
        m_buffered = true;
        m_bodyDone = true;
        m_remaining = 0;
        dispatch();
        return;
    }
    if (m_bodyFilled == m_body.size()) { // unknown length: grow
        if (m_bodyFilled > m_bodyLimit) {
            m_close = true;
            answerError(413, QStringLiteral("PayloadTooLarge"), QStringLiteral("The request body exceeds %1 bytes").arg(m_bodyLimit));
            return;
        }
        const qint64 more = std::min<qint64>(kBufferStep, m_bodyLimit + 1 - m_bodyFilled);
        if (!m_impl.bodyBudget.tryTake(more)) {
            m_close = true;
            answerError(503, QStringLiteral("ServiceUnavailable"), QStringLiteral("The server is busy; try again later"), {{"Retry-After", "1"}});
            return;
        }
        m_bodyBudget += more;
        m_body.resize(m_body.size() + more);
    }
    auto& body = m_parser->get().body();
    body.data = m_body.data() + m_bodyFilled;
    body.size = std::size_t(m_body.size() - m_bodyFilled);
    body.more = true;
    arm(deadline(m_bodyPhase));
    http::async_read_some(m_socket, m_buffer, *m_parser, [self = shared_from_this()](error_code ec, std::size_t) {
        self->disarm();
        auto& b = self->m_parser->get().body();
        const qint64 got = (self->m_body.size() - self->m_bodyFilled) - qint64(b.size);
        self->m_bodyFilled += got;
        self->m_bodyPhase.bytes += got;
        if (self->bodyReadFailed(ec))
            return;
        if (self->m_length && self->m_bodyFilled > self->m_bodyLimit) { // cannot happen with a checked length
            self->m_close = true;
            self->answerError(413, QStringLiteral("PayloadTooLarge"), QStringLiteral("The request body exceeds %1 bytes").arg(self->m_bodyLimit));
            return;
        }
        self->bufferBody();
    });
}

// A streamed body's handler starts once its first bytes are there, so a client that announces a
// body and sends nothing holds no handler thread.
bool Connection::bodyReadFailed(error_code ec)
{
    if (!ec || ec == http::error::need_buffer)
        return false;
    if (isFramingError(ec)) {
        m_close = true;
        answerError(400, QStringLiteral("BadRequest"),
                    QStringLiteral("Malformed request body: %1").arg(QString::fromStdString(ec.message())));
    } else {
        fail();
    }
    return true;
}

void Connection::awaitBody()
{
    if (m_chunked) {
        prefetchChunks();
        return;
    }
    const std::size_t need = m_chunked ? 1 : std::size_t(std::min<quint64>(m_remaining, kFirstBytes));
    if (m_buffer.size() >= need) {
        dispatch();
        return;
    }
    const std::size_t room = std::min(need - m_buffer.size(), m_buffer.max_size() - m_buffer.size());
    arm(deadline(m_bodyPhase));
    m_socket.async_read_some(m_buffer.prepare(room), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->disarm();
        self->m_buffer.commit(n);
        self->m_bodyPhase.bytes += qint64(n);
        if (ec)
            self->fail();
        else
            self->awaitBody();
    });
}

// The first chunks of a chunked body, read through the parser into m_body: its handler starts
// once they fill kFirstBytes or the body ends, as with a body of known length.
void Connection::prefetchChunks()
{
    if (m_parser->is_done() || m_bodyFilled >= qint64(kFirstBytes)) {
        m_body.truncate(m_bodyFilled);
        m_bodyDone = m_parser->is_done();
        dispatch();
        return;
    }
    if (m_body.size() < qint64(kFirstBytes))
        m_body.resize(qint64(kFirstBytes));
    auto& body = m_parser->get().body();
    body.data = m_body.data() + m_bodyFilled;
    body.size = std::size_t(m_body.size() - m_bodyFilled);
    body.more = true;
    arm(deadline(m_bodyPhase));
    http::async_read_some(m_socket, m_buffer, *m_parser, [self = shared_from_this()](error_code ec, std::size_t n) {
        self->disarm();
        auto& b = self->m_parser->get().body();
        self->m_bodyFilled = self->m_body.size() - qint64(b.size);
        self->m_bodyPhase.bytes += qint64(n);
        if (self->bodyReadFailed(ec))
            return;
        self->prefetchChunks();
    });
}

bool Connection::bodyComplete() const
{
    return m_bodyDone && m_bodyRead >= m_body.size();
}

qint64 Connection::readBody(char* data, qint64 max)
{
    if (m_failed)
        return -1;
    if (max <= 0)
        return 0;
    if (m_bodyRead < m_body.size()) { // buffered or read ahead by the I/O side
        const qint64 n = std::min(max, m_body.size() - m_bodyRead);
        std::memcpy(data, m_body.constData() + m_bodyRead, std::size_t(n));
        m_bodyRead += n;
        return n;
    }
    if (m_bodyDone)
        return 0;
    if (!m_chunked) {
        const std::size_t want = std::size_t(std::min<quint64>(quint64(max), m_remaining));
        std::size_t n = 0;
        if (m_buffer.size() > 0) {
            n = net::buffer_copy(net::buffer(data, want), m_buffer.data());
            m_buffer.consume(n);
        } else {
            const qint64 got = recvSome(data, want);
            if (got <= 0) {
                m_failed = true;
                return -1;
            }
            n = std::size_t(got);
            // Take what else has arrived already, so the caller gets larger blocks.
            while (n < want) {
                const ssize_t more = ::recv(m_fd, data + n, want - n, MSG_DONTWAIT);
                if (more <= 0)
                    break; // would block, or an error the next read reports
                m_bodyPhase.bytes += more;
                n += std::size_t(more);
            }
        }
        m_remaining -= n;
        m_bodyDone = m_remaining == 0;
        return qint64(n);
    }
    auto& body = m_parser->get().body();
    FdStream stream{*this};
    for (;;) {
        body.data = data;
        body.size = std::size_t(max);
        body.more = true;
        error_code ec;
        http::read_some(stream, m_buffer, *m_parser, ec);
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec) {
            if (isFramingError(ec))
                badChunk();
            else
                m_failed = true;
            return -1;
        }
        const std::size_t n = std::size_t(max) - body.size;
        m_bodyDone = m_parser->is_done();
        if (n > 0 || m_bodyDone)
            return qint64(n);
    }
}

namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// A pipe closed when it goes out of scope.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe()
    {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
            ::fcntl(fds[1], F_SETPIPE_SZ, int(kBlockSize));
    }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool valid() const { return fds[0] >= 0; }
};

} // namespace

// A body of known length moves from the socket to the file through a pipe (splice), without
// passing through this process's memory.
qint64 Connection::readBodyTo(int fd)
{
    if (m_failed)
        return -1;
    qint64 total = 0;
    if (m_bodyRead < m_body.size()) {
        if (!writeAll(fd, m_body.constData() + m_bodyRead, std::size_t(m_body.size() - m_bodyRead)))
            return -1;
        total += m_body.size() - m_bodyRead;
        m_bodyRead = m_body.size();
    }
    if (m_bodyDone)
        return total;
    Pipe pipe;
    if (m_chunked || !pipe.valid()) {
        const qint64 rest = HttpExchange::readBodyTo(fd);
        return rest < 0 ? -1 : total + rest;
    }
    const std::size_t buffered = std::size_t(std::min<quint64>(m_remaining, m_buffer.size()));
    if (!writeAll(fd, static_cast<const char*>(m_buffer.data().data()), buffered)) // a flat buffer: one piece
        return -1;
    m_buffer.consume(buffered);
    m_remaining -= buffered;
    total += qint64(buffered);
    while (m_remaining > 0) {
        const ssize_t in = ::splice(m_fd, nullptr, pipe.fds[1], nullptr, std::size_t(std::min<quint64>(m_remaining, kBlockSize)),
                                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (in < 0 && errno == EINTR)
            continue;
        if (in < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitSocket(POLLIN))
                continue;
        }
        if (in <= 0) {
            m_failed = true;
            errno = 0;
            return -1;
        }
        m_bodyPhase.bytes += in;
        m_remaining -= quint64(in);
        for (ssize_t left = in; left > 0;) {
            const ssize_t out = ::splice(pipe.fds[0], nullptr, fd, nullptr, std::size_t(left), SPLICE_F_MOVE);
            if (out < 0 && errno == EINTR)
                continue;
            if (out < 0 && errno == EINVAL) { // a target that takes no splice (opened for appending, say)
                char block[65536];
                const ssize_t r = ::read(pipe.fds[0], block, std::min<std::size_t>(std::size_t(left), sizeof block));
                if (r <= 0 || !writeAll(fd, block, std::size_t(r)))
                    return -1;
                left -= r;
                total += r;
                continue;
            }
            if (out <= 0)
                return -1; // the rest of the body stays unread: the connection closes after the answer
            left -= out;
            total += out;
        }
    }
    m_bodyDone = true;
    return total;
}

// A malformed chunked body: the client hears 400, whatever the operation answers afterwards.
void Connection::badChunk()
{
    m_close = true;
    if (!m_answered)
        answerError(400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request body: bad chunk framing"));
}

// ---- handler ----

void Connection::dispatch()
{
    m_handlerRunning = true;
    auto self = shared_from_this();
    if (!m_impl.pool->post([self] { self->runHandler(); })) {
        m_handlerRunning = false;
        m_close = true;
        answerError(503, QStringLiteral("ServiceUnavailable"), QStringLiteral("The server is busy; try again later"), {{"Retry-After", "1"}});
    }
}

void Connection::runHandler()
{
    m_inHandler = true;
    try {
        m_impl.handler->handle(*this);
    } catch (const std::exception& e) {
        logError(m_impl.owner, QStringLiteral("Request "), exceptionMessage(e));
        if (!m_answered)
            answerError(500, errorCodeOf(exceptionClassName(e)), exceptionMessage(e));
    } catch (...) {
        if (!m_answered)
            answerError(500, QStringLiteral("Exception"), QStringLiteral("Unknown exception"));
    }
    if (!m_answered)
        answerError(500, QStringLiteral("NoAnswer"), QStringLiteral("The request was not answered"));
    m_inHandler = false;
    // One hand-over for the answer and the end of the handler.
    net::post(m_socket.get_executor(), [self = shared_from_this(), out = std::move(m_deferred)]() mutable {
        if (out)
            self->startWrite(std::move(out));
        self->handlerDone();
    });
}

void Connection::handlerDone()
{
    m_handlerRunning = false;
    proceed();
}

// After the handler and the answer: the next request, or the end of the connection.
void Connection::proceed()
{
    if (m_handlerRunning || m_writing)
        return;
    if (m_bodyBudget) {
        m_impl.bodyBudget.give(m_bodyBudget);
        m_bodyBudget = 0;
    }
    m_body = QByteArray();
    if (m_failed) {
        closeSocket();
        return;
    }
    if (!m_bodyDone && !m_close) {
        skipBody();
        return;
    }
    if (m_close) {
        closeGracefully();
        return;
    }
    readHeader();
}

// Reads away the unread rest of a small body of known length, then the next request.
void Connection::skipBody()
{
    const std::size_t fromBuffer = std::size_t(std::min<quint64>(m_remaining, m_buffer.size()));
    m_buffer.consume(fromBuffer);
    m_remaining -= fromBuffer;
    if (m_remaining == 0) {
        m_bodyDone = true;
        readHeader();
        return;
    }
    if (m_scrap.empty())
        m_scrap.resize(16384);
    arm(deadline(m_bodyPhase));
    m_socket.async_read_some(net::buffer(m_scrap.data(), std::size_t(std::min<quint64>(m_remaining, m_scrap.size()))),
                             [self = shared_from_this()](error_code ec, std::size_t n) {
                                 self->disarm();
                                 if (ec) {
                                     self->fail();
                                     return;
                                 }
                                 self->m_remaining -= n;
                                 self->m_bodyPhase.bytes += qint64(n);
                                 self->skipBody();
                             });
}

// Ends the sending side, then reads what the peer still sends for a moment, so that unread
// data does not turn the close into a reset that loses the answer.
void Connection::closeGracefully()
{
    error_code ec;
    m_socket.shutdown(tcp::socket::shutdown_send, ec);
    if (m_bodyDone || ec) {
        closeSocket();
        return;
    }
    m_bodyPhase.start = Clock::now();
    drainAndClose();
}

void Connection::drainAndClose()
{
    if (m_scrap.empty())
        m_scrap.resize(16384);
    arm(m_bodyPhase.start + std::chrono::milliseconds(kLingerMs));
    m_socket.async_read_some(net::buffer(m_scrap), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec || Clock::now() - self->m_bodyPhase.start > std::chrono::milliseconds(kLingerMs)) {
            self->disarm();
            self->closeSocket();
            return;
        }
        self->drainAndClose();
    });
}

// The connection failed: wake a handler reading it; the socket closes once nothing uses it.
void Connection::fail()
{
    m_failed = true;
    {
        std::lock_guard guard(m_impl.connLock);
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    proceed();
}

void Connection::closeSocket()
{
    std::lock_guard guard(m_impl.connLock);
    if (m_fd < 0)
        return;
    error_code ec;
    m_socket.close(ec);
    m_fd = -1;
}

// ---- answers ----

void Connection::answerError(int status, const QString& code, const QString& message, const HeaderList& extra)
{
    writeAnswer(status, kJson, errorAnswer(code, message), extra);
}

bool Connection::canSkipBody() const
{
    if (m_bodyDone)
        return true;
    if (m_chunked || (m_expectContinue && !m_continueSent))
        return false;
    return m_remaining <= kDrainLimit;
}

std::string Connection::statusHead(int status, QByteArrayView contentType, const HeaderList& extra)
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

bool Connection::writeAnswer(int status, QByteArrayView contentType, QByteArrayView body, const HeaderList& extra)
{
    if (m_answered)
        return false;
    auto out = std::make_shared<Outgoing>();
    out->head = statusHead(status, contentType, extra);
    if (status != 204 && status != 304)
        out->head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out->head += "\r\n";
    out->body = body.toByteArray();
    queue(std::move(out));
    return !m_failed;
}

bool Connection::writeStream(int status, QByteArrayView contentType, QIODevice* device, qint64 length)
{
    std::promise<bool> done;
    auto result = done.get_future();
    if (!queueStream(status, contentType, device, nullptr, length, &done))
        return false;
    return result.get();
}

bool Connection::sendStream(int status, QByteArrayView contentType, std::unique_ptr<QIODevice> device, qint64 length)
{
    QIODevice* d = device.get();
    return queueStream(status, contentType, d, std::move(device), length, nullptr);
}

bool Connection::queueStream(int status, QByteArrayView contentType, QIODevice* device, std::unique_ptr<QIODevice> owned, qint64 length,
                             std::promise<bool>* done)
{
    if (m_answered || !device)
        return false;
    auto out = std::make_shared<Outgoing>();
    if (length < 0 && m_http10)
        m_close = true; // no chunks for an HTTP/1.0 peer: the end of the connection ends the body
    out->head = statusHead(status, contentType, {});
    if (length >= 0)
        out->head += "Content-Length: " + std::to_string(length) + "\r\n";
    else if (!m_http10)
        out->head += "Transfer-Encoding: chunked\r\n";
    out->head += "\r\n";
    out->device = device;
    out->owned = std::move(owned);
    out->left = length;
    out->chunked = length < 0 && !m_http10;
    if (auto* file = qobject_cast<QFile*>(device); file && length >= 0 && file->handle() >= 0) {
        out->fileFd = file->handle();
        out->fileOffset = off_t(file->pos());
    }
    out->done = done;
    queue(std::move(out));
    return true;
}

void Connection::queue(std::shared_ptr<Outgoing> out)
{
    if (m_inHandler && !out->done) { // goes out with the end of the handler
        m_deferred = std::move(out);
        return;
    }
    net::dispatch(m_socket.get_executor(), [self = shared_from_this(), out = std::move(out)]() mutable { self->startWrite(std::move(out)); });
}

void Connection::startWrite(std::shared_ptr<Outgoing> out)
{
    if (m_failed) {
        if (out->done)
            out->done->set_value(false);
        return; // a handed-over device is freed with out
    }
    m_out = std::move(out);
    m_writing = true;
    begin(m_answerPhase);
    writeNext();
}

// Writes the head and body of m_out, then the stream's blocks, one step at a time.
void Connection::writeNext()
{
    Outgoing& o = *m_out;
    std::vector<net::const_buffer> pending;
    std::size_t offset = o.sent;
    auto add = [&](const void* data, std::size_t size) {
        if (offset >= size) {
            offset -= size;
            return;
        }
        pending.push_back(net::buffer(static_cast<const char*>(data) + offset, size - offset));
        offset = 0;
    };
    add(o.head.data(), o.head.size());
    add(o.body.constData(), std::size_t(o.body.size()));
    add(o.framing.data(), o.framing.size());
    add(o.block.data(), o.blockSize);
    if (o.chunked && o.blockSize > 0)
        add("\r\n", 2);
    if (!pending.empty()) {
        arm(deadline(m_answerPhase));
        m_socket.async_write_some(pending, [self = shared_from_this()](error_code ec, std::size_t n) {
            self->disarm();
            if (ec) {
                self->endWrite(false);
                return;
            }
            self->m_out->sent += n;
            self->m_answerPhase.bytes += qint64(n);
            self->writeNext();
        });
        return;
    }
    // Everything queued is out: the next block of the stream.
    o.head.clear();
    o.body.clear();
    o.framing.clear();
    o.blockSize = 0;
    o.sent = 0;
    if (!o.device || o.streamEnded || o.left == 0) {
        endWrite(true);
        return;
    }
    if (o.fileFd >= 0) {
        sendFileStep();
        return;
    }
    if (o.block.empty())
        o.block.resize(std::size_t(kBlockSize));
    const qint64 want = o.left < 0 ? kBlockSize : std::min(o.left, kBlockSize);
    const qint64 n = o.device->read(o.block.data(), want);
    if (n < 0 || (n == 0 && o.left > 0)) { // failed, or ended before its announced length
        endWrite(false);
        return;
    }
    if (n == 0) {
        o.streamEnded = true;
        if (o.chunked)
            o.framing = "0\r\n\r\n";
    } else {
        o.blockSize = std::size_t(n);
        if (o.left > 0)
            o.left -= n;
        if (o.chunked) {
            char size[24];
            const int len = std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
            o.framing.assign(size, std::size_t(len));
        }
    }
    // Other connections on this thread get their turn between blocks.
    net::post(m_socket.get_executor(), [self = shared_from_this()] { self->writeNext(); });
}

void Connection::sendFileStep()
{
    Outgoing& o = *m_out;
    for (;;) {
        const ssize_t n = ::sendfile(m_fd, o.fileFd, &o.fileOffset, std::size_t(std::min(o.left, kBlockSize)));
        if (n > 0) {
            o.left -= n;
            m_answerPhase.bytes += n;
            net::post(m_socket.get_executor(), [self = shared_from_this()] { self->writeNext(); });
            return;
        }
        if (n == 0) { // the file ended early: cut the answer
            endWrite(false);
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            endWrite(false);
            return;
        }
        arm(deadline(m_answerPhase));
        m_socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
            self->disarm();
            if (ec)
                self->endWrite(false);
            else
                self->sendFileStep();
        });
        return;
    }
}

void Connection::endWrite(bool ok)
{
    std::shared_ptr<Outgoing> out = std::move(m_out);
    m_writing = false;
    out->owned.reset(); // a handed-over device is freed here
    if (out->done)
        out->done->set_value(ok);
    if (!ok)
        fail();
    else
        proceed();
}

} // namespace vorn::rest::transport
