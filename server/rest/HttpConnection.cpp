#include "HttpConnection.h"

#include "JsonStream.h"
#include "PeerIp.h"
#include "RestJson.h"

#include "core/VornException.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vorn::rest::transport {

namespace {

constexpr quint64 kDrainLimit = 256 * 1024;    // an ignored body up to this size is read away to keep the connection
constexpr std::size_t kReadSlack = 64 * 1024;  // buffered bytes beyond the header bound
constexpr std::size_t kBodyBlock = 64 * 1024;  // a chunked body is read in pieces of this size
constexpr std::size_t kRawBlock = 1024 * 1024; // a body of known length, in pieces of up to this size
constexpr qint64 kRawTurn = 8 * 1024 * 1024;   // what one connection reads before others get a turn
constexpr int kBudgetRetryMs = 20;             // a body waiting for room in the memory budget looks again after this
constexpr int kLingerMs = 2000;                // what a closing connection still reads away
constexpr std::size_t kStreamWindow = 1024 * 1024; // a streamed answer's bytes queued ahead of the client

QByteArray toBytes(beast::string_view s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

bool isFramingError(const error_code& ec)
{
    return ec.category() == http::make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream
        && ec != http::error::partial_message && ec != http::error::need_buffer;
}

// The handler's end of a streamed answer.
class StreamSink : public JsonSink {
public:
    explicit StreamSink(std::shared_ptr<JsonStream> stream) : m_stream(std::move(stream)) {}
    ~StreamSink() override { m_stream->finish(); }
    bool write(QByteArray piece) override { return m_stream->put(std::move(piece)); }
    void finish() override { m_stream->finish(); }
    void abort() override { m_stream->abandon(); }

private:
    std::shared_ptr<JsonStream> m_stream;
};

} // namespace

Connection::Connection(tcp::socket&& socket, std::shared_ptr<HttpDispatcher::Impl> impl)
    : m_impl(std::move(impl)), m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_settings(m_impl->settings),
      m_fd(m_socket.native_handle())
{
    error_code ec;
    m_socket.non_blocking(true, ec);
    m_socket.set_option(tcp::no_delay(true), ec);
    // Bounds the kernel memory an answer nobody reads can pin.
    m_socket.set_option(net::socket_base::send_buffer_size(m_settings.sendBufferBytes), ec);
}

Connection::~Connection()
{
    m_body.reset();
    closeSocket();
    m_impl->leave(this);
}

void Connection::start()
{
    readHeader();
}

void Connection::abort()
{
    net::post(m_socket.get_executor(), [self = shared_from_this()] {
        self->disarm();
        if (self->m_timerSet) {
            self->m_timer.cancel();
            self->m_timerSet = false;
        }
        self->fail();
    });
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

std::array<unsigned char, 16> Connection::peerIp() const
{
    error_code ec;
    const auto ep = m_socket.remote_endpoint(ec);
    return ec ? PeerIp{} : peerIpOf(ep.address());
}

// ---- time-outs ----

void Connection::begin(Progress& p)
{
    p.start = Clock::now();
    p.bytes = 0;
}

Clock::time_point Connection::deadline(const Progress& p) const
{
    const auto io = std::chrono::milliseconds(m_settings.ioTimeoutMs);
    const auto earned = std::chrono::milliseconds(p.bytes * 1000 / std::max(1, m_settings.minBytesPerSecond));
    return std::min(Clock::now() + io, p.start + io + earned);
}

// One timer wait at a time: a later deadline only moves m_deadline, and the wait, when it
// fires early, waits again for the rest. So arming and disarming around every read and write
// costs no timer operation.
void Connection::arm(Clock::time_point deadline)
{
    m_deadline = deadline;
    if (m_timerSet && m_timer.expiry() <= deadline)
        return;
    m_timerSet = true;
    m_timer.expires_at(deadline); // a later wait still pending ends as aborted
    m_timer.async_wait([weak = weak_from_this()](error_code ec) {
        if (auto self = weak.lock(); self && !ec)
            self->onTimer();
    });
}

void Connection::onTimer()
{
    m_timerSet = false;
    if (m_deadline == Clock::time_point::max())
        return; // disarmed
    if (Clock::now() < m_deadline) {
        arm(m_deadline);
        return;
    }
    m_deadline = Clock::time_point::max();
    error_code ignored;
    m_socket.cancel(ignored); // the pending read or write ends with operation_aborted
}

void Connection::disarm()
{
    m_deadline = Clock::time_point::max();
}

// ---- header ----

void Connection::readHeader()
{
    m_phase = Phase::Header;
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
    m_answered = m_close = m_inline = false;
    m_plan = {};
    m_body.reset();
    if (ec) {
        m_bodyDone = true;
        m_close = true;
        if (ec == http::error::header_limit)
            answerError(TransportError::HeaderTooLarge, QString::number(m_settings.maxHeaderBytes));
        else if (isFramingError(ec))
            answerError(TransportError::MalformedRequest, QString::fromStdString(ec.message()));
        else
            fail(); // end of stream, time-out, reset: the connection ends
        return;
    }
    if (checkFraming())
        plan();
}

bool Connection::checkFraming()
{
    auto& req = m_parser->get();
    m_http10 = req.version() < 11;
    m_chunked = m_parser->chunked();
    m_length.reset();
    if (auto len = m_parser->content_length())
        m_length = quint64(*len);
    m_unread = m_length.value_or(0);
    m_bodyDone = !m_chunked && m_unread == 0;
    m_expectContinue = beast::iequals(req[http::field::expect], "100-continue");
    // An HTTP/1.0 peer knows no transfer codings, so such framing may be read differently on
    // the way: serve the request, then close.
    m_close = !m_parser->keep_alive() || (m_http10 && m_chunked);

    if (!m_chunked && req.find(http::field::transfer_encoding) != req.end()) {
        // A transfer coding without a final "chunked": the body's end is unknown.
        m_bodyDone = false; // what follows is read away briefly, so the answer arrives
        m_close = true;
        answerError(TransportError::UnsupportedCoding);
        return false;
    }
    const std::size_t hosts = req.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && !m_http10)) {
        m_close = true;
        answerError(TransportError::HostHeader);
        return false;
    }
    return true;
}

// The request handler sees the header and decides, once, where the request goes and what becomes
// of its body.
void Connection::plan()
{
    begin(m_bodyProgress);
    try {
        m_plan = m_impl->handler->planRequest(*this);
    } catch (const std::exception& e) {
        logError(m_impl->owner, QStringLiteral("Request "), exceptionMessage(e));
        answerError(TransportError::HandlerFailed, exceptionMessage(e));
        return;
    } catch (...) {
        answerError(TransportError::HandlerFailed, QStringLiteral("Unknown exception"));
        return;
    }
    if (m_bodyDone || m_plan.body == RequestPlan::Ignore) {
        dispatch();
        return;
    }
    if (m_plan.body == RequestPlan::Buffer && m_length && qint64(*m_length) > m_plan.limit) {
        m_plan.body = RequestPlan::Ignore; // unread: a small one is read away after the answer
        answerError(TransportError::BodyTooLarge, QString::number(m_plan.limit));
        return;
    }
    if (!startBody())
        return;
    if (m_expectContinue)
        sendContinue();
    else
        readBody();
}

void Connection::sendContinue()
{
    m_phase = Phase::Continue;
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    arm(Clock::now() + std::chrono::milliseconds(m_settings.ioTimeoutMs));
    net::async_write(m_socket, net::buffer(kContinue, sizeof kContinue - 1), [self = shared_from_this()](error_code ec, std::size_t) {
        self->disarm();
        if (ec)
            self->fail();
        else
            self->readBody();
    });
}

// ---- body ----

// Makes room for the body: a spool file with the whole declared length taken from the spool
// budget, or memory. False when it answered instead.
bool Connection::startBody()
{
    m_phase = Phase::Body;
    if (m_plan.body == RequestPlan::Spool) {
        if (!m_body.openSpool(m_plan.spoolFolder, m_settings.spoolFolder) || (m_length && !m_body.reserve(qint64(*m_length)))) {
            m_body.reset();
            m_close = true;
            answerError(TransportError::SpoolFull);
            return false;
        }
        return true;
    }
    m_body.startMemory(&m_impl->bodyBudget);
    if (!m_length || m_body.reserve(qint64(*m_length)))
        return true;
    // A body of known length waits for room for all of it, so bodies never hold parts of the
    // budget while waiting for each other.
    if (qint64(*m_length) > m_impl->bodyBudget.limit()) {
        m_close = true;
        answerError(TransportError::Busy);
        return false;
    }
    waitForBudget();
    return false;
}

void Connection::waitForBudget()
{
    disarm();
    m_timerSet = true; // the timer is this wait's; arm() replaces it
    m_timer.expires_after(std::chrono::milliseconds(kBudgetRetryMs));
    m_timer.async_wait([self = shared_from_this()](error_code ec) {
        if (ec)
            return;
        self->m_timerSet = false;
        bool stopping;
        {
            std::lock_guard guard(self->m_impl->connLock);
            stopping = self->m_impl->stopping;
        }
        if (stopping) {
            self->fail();
        } else if (self->m_body.reserve(qint64(*self->m_length))) {
            if (self->m_expectContinue)
                self->sendContinue();
            else
                self->readBody();
        } else if (Clock::now() - self->m_bodyProgress.start > std::chrono::milliseconds(self->m_settings.ioTimeoutMs)) {
            self->m_close = true;
            self->answerError(TransportError::Busy);
        } else {
            self->waitForBudget();
        }
    });
}

// Reads the body through the parser (so chunked bodies too), a block at a time, into m_body.
void Connection::readBody()
{
    if (!m_chunked) {
        readKnownLength();
        return;
    }
    m_phase = Phase::Body;
    if (m_parser->is_done()) {
        m_bodyDone = true;
        m_unread = 0;
        dispatch();
        return;
    }
    if (m_scrap.size() < kBodyBlock)
        m_scrap.resize(kBodyBlock);
    auto& b = m_parser->get().body();
    b.data = m_scrap.data();
    b.size = m_scrap.size();
    b.more = true;
    arm(deadline(m_bodyProgress));
    http::async_read_some(m_socket, m_buffer, *m_parser, [self = shared_from_this()](error_code ec, std::size_t) { self->onBodyRead(ec); });
}

// A body of known length: straight from the socket in large blocks, as much as has arrived,
// then one wait for more. (The parser would take it in pieces of its buffer's size.)
void Connection::readKnownLength()
{
    m_phase = Phase::Body;
    // What came with the header first.
    const std::size_t buffered = std::size_t(std::min<quint64>(m_unread, m_buffer.size()));
    if (buffered > 0) {
        if (!store(static_cast<const char*>(m_buffer.data().data()), buffered)) // a flat buffer: one piece
            return;
        m_buffer.consume(buffered);
        m_unread -= buffered;
    }
    static thread_local std::vector<char> block(kRawBlock);
    qint64 thisTurn = 0;
    while (m_unread > 0) {
        const ssize_t n = ::recv(m_fd, block.data(), std::size_t(std::min<quint64>(m_unread, block.size())), MSG_DONTWAIT);
        if (n > 0) {
            m_bodyProgress.bytes += n;
            if (!store(block.data(), std::size_t(n)))
                return;
            m_unread -= quint64(n);
            thisTurn += n;
            if (thisTurn >= kRawTurn && m_unread > 0) { // other connections on this thread get their turn
                net::post(m_socket.get_executor(), [self = shared_from_this()] { self->readKnownLength(); });
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm(deadline(m_bodyProgress));
            m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
                self->disarm();
                if (ec)
                    self->fail(); // stalled past its time, or shut down
                else
                    self->readKnownLength();
            });
            return;
        }
        fail(); // the client left before its body was whole
        return;
    }
    m_bodyDone = true;
    dispatch();
}

// Keeps body bytes in m_body; answers and returns false when they do not fit.
bool Connection::store(const char* data, std::size_t size)
{
    if (m_plan.body == RequestPlan::Buffer) {
        if (m_body.size() + qint64(size) > m_plan.limit) {
            m_body.reset();
            m_close = true;
            answerError(TransportError::BodyTooLarge, QString::number(m_plan.limit));
            return false;
        }
        if (!m_body.append(data, qint64(size))) {
            m_body.reset();
            m_close = true;
            answerError(TransportError::Busy);
            return false;
        }
        return true;
    }
    if (!m_body.write(data, qint64(size))) {
        m_body.reset();
        m_close = true;
        answerError(TransportError::SpoolFull);
        return false;
    }
    return true;
}

void Connection::onBodyRead(error_code ec)
{
    disarm();
    const std::size_t got = m_scrap.size() - m_parser->get().body().size;
    m_bodyProgress.bytes += qint64(got);
    if (ec && ec != http::error::need_buffer) {
        if (isFramingError(ec)) {
            m_body.reset();
            m_close = true;
            answerError(TransportError::MalformedBody, QString::fromStdString(ec.message()));
        } else {
            fail(); // cut off or stalled: the body and its spool file go
        }
        return;
    }
    if (got > 0 && !store(m_scrap.data(), got))
        return;
    readBody();
}

// ---- handler ----

void Connection::dispatch()
{
    m_phase = Phase::Handling;
    if (m_plan.runInline) {
        m_inline = true;
        runHandler();
        return;
    }
    // No timer wait stays behind while a handler thread has the request: Stop lets the I/O
    // threads run out, and a wait would hold them.
    disarm();
    if (m_timerSet) {
        m_timer.cancel();
        m_timerSet = false;
    }
    const QString label = QString::fromLatin1(method() + ' ' + target());
    if (!m_impl->pool->post([self = shared_from_this()] { self->runHandler(); }, label)) {
        // No handler will run: the answer goes out now, from this strand.
        m_phase = Phase::Writing;
        m_close = true;
        answerError(TransportError::Busy);
    }
}

void Connection::runHandler()
{
    try {
        m_impl->handler->handle(*this);
    } catch (const std::exception& e) {
        logError(m_impl->owner, QStringLiteral("Request "), exceptionMessage(e));
        if (!m_answered)
            answerError(TransportError::HandlerFailed, exceptionMessage(e));
    } catch (...) {
        if (!m_answered)
            answerError(TransportError::HandlerFailed, QStringLiteral("Unknown exception"));
    }
    if (!m_answered)
        answerError(TransportError::NoAnswer);
    if (m_inline) {
        handlerDone();
        return;
    }
    if (m_impl->stopped)
        return; // abandoned by Stop: nothing runs the strand any more
    // One hand-over back for the answer and the end of the handler.
    net::post(m_socket.get_executor(), [self = shared_from_this()] { self->handlerDone(); });
}

void Connection::handlerDone()
{
    m_inline = false;
    m_phase = Phase::Writing;
    if (m_pending)
        startWrite(std::move(m_pending));
    else if (!m_out)
        proceed();
}

// After the handler and the answer: the next request, or the end of the connection.
void Connection::proceed()
{
    m_body.reset();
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
    m_phase = Phase::Skipping;
    const std::size_t fromBuffer = std::size_t(std::min<quint64>(m_unread, m_buffer.size()));
    m_buffer.consume(fromBuffer);
    m_unread -= fromBuffer;
    if (m_unread == 0) {
        m_bodyDone = true;
        readHeader();
        return;
    }
    if (m_scrap.size() < kBodyBlock)
        m_scrap.resize(kBodyBlock);
    arm(deadline(m_bodyProgress));
    m_socket.async_read_some(net::buffer(m_scrap.data(), std::size_t(std::min<quint64>(m_unread, m_scrap.size()))),
                             [self = shared_from_this()](error_code ec, std::size_t n) {
                                 self->disarm();
                                 if (ec) {
                                     self->fail();
                                     return;
                                 }
                                 self->m_unread -= n;
                                 self->m_bodyProgress.bytes += qint64(n);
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
    m_phase = Phase::Closing;
    m_bodyProgress.start = Clock::now();
    linger();
}

void Connection::linger()
{
    if (m_scrap.size() < kBodyBlock)
        m_scrap.resize(kBodyBlock);
    arm(m_bodyProgress.start + std::chrono::milliseconds(kLingerMs));
    m_socket.async_read_some(net::buffer(m_scrap), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec || Clock::now() - self->m_bodyProgress.start > std::chrono::milliseconds(kLingerMs)) {
            self->disarm();
            self->closeSocket();
            return;
        }
        self->linger();
    });
}

// The connection failed: the socket closes once the handler (if one runs) is done with it.
void Connection::fail()
{
    m_failed = true;
    if (m_phase == Phase::Handling)
        return; // the handler still reads the body; handlerDone closes
    m_body.reset();
    closeSocket();
}

void Connection::closeSocket()
{
    m_phase = Phase::Closed;
    std::lock_guard guard(m_impl->connLock);
    if (m_fd < 0)
        return;
    error_code ec;
    m_socket.close(ec);
    m_fd = -1;
    m_timer.cancel();
}

// ---- answers ----

void Connection::answerError(TransportError error, const QString& detail)
{
    const ErrorAnswer a = transportError(error, detail);
    writeAnswer(a.status, kJsonContentType, errorAnswer(a.code, a.message), a.extra);
}

bool Connection::canSkipBody() const
{
    if (m_bodyDone)
        return true;
    if (m_chunked || (m_expectContinue && m_plan.body == RequestPlan::Ignore))
        return false;
    return m_unread <= kDrainLimit && m_plan.body == RequestPlan::Ignore;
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
    std::string head = statusHead(status, contentType, extra);
    if (status != 204 && status != 304)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    hand(std::make_unique<ResponseWriter>(std::move(head), body.toByteArray()), false);
    return !m_failed;
}

bool Connection::sendStream(int status, QByteArrayView contentType, std::unique_ptr<QIODevice> device, qint64 length)
{
    if (m_answered || !device)
        return false;
    if (length < 0 && m_http10)
        m_close = true; // no chunks for an HTTP/1.0 peer: the end of the connection ends the body
    std::string head = statusHead(status, contentType, {});
    if (length >= 0)
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    else if (!m_http10)
        head += "Transfer-Encoding: chunked\r\n";
    head += "\r\n";
    hand(std::make_unique<ResponseWriter>(std::move(head), std::move(device), length, length < 0 && !m_http10), false);
    return !m_failed;
}

std::unique_ptr<JsonSink> Connection::streamJson(int status, QByteArrayView contentType)
{
    if (m_answered || m_inline) // an inline handler holds the strand the stream needs
        return nullptr;
    if (m_http10)
        m_close = true;
    std::string head = statusHead(status, contentType, {});
    if (!m_http10)
        head += "Transfer-Encoding: chunked\r\n";
    head += "\r\n";
    auto stream = std::make_shared<JsonStream>(kStreamWindow, std::chrono::milliseconds(m_settings.ioTimeoutMs));
    hand(std::make_unique<ResponseWriter>(std::move(head), stream, !m_http10), true);
    return std::make_unique<StreamSink>(std::move(stream));
}

// An answer from the handler goes out when the handler returns, in the same hand-over; a
// streamed answer goes out at once, beside the running handler.
void Connection::hand(std::unique_ptr<ResponseWriter> out, bool now)
{
    if (m_phase == Phase::Handling && !now) {
        m_pending = std::move(out);
        return;
    }
    if (m_inline || m_phase != Phase::Handling) { // on the strand already
        startWrite(std::move(out));
        return;
    }
    auto* raw = out.release();
    net::post(m_socket.get_executor(), [self = shared_from_this(), raw] { self->startWrite(std::unique_ptr<ResponseWriter>(raw)); });
}

void Connection::startWrite(std::unique_ptr<ResponseWriter> out)
{
    if (m_failed || m_fd < 0) {
        if (m_phase != Phase::Handling)
            proceed();
        return; // a handed-over device is freed with out
    }
    m_out = std::move(out);
    if (JsonStream* stream = m_out->stream()) {
        std::weak_ptr<Connection> weak = weak_from_this();
        stream->setResume([weak, executor = m_socket.get_executor()] {
            net::post(executor, [weak] {
                if (auto self = weak.lock(); self && self->m_out)
                    self->writeNext();
            });
        });
    }
    begin(m_answerProgress);
    writeNext();
}

// Writes what the writer has ready, then asks it for the next part. A write that the socket
// takes at once (most answers) goes out without an asynchronous round.
void Connection::writeNext()
{
    for (;;) {
        const auto pending = m_out->buffers();
        if (!pending.empty()) {
            error_code ec;
            const std::size_t n = m_socket.write_some(pending, ec); // non-blocking
            if (ec && ec != net::error::would_block && ec != net::error::try_again) {
                endWrite(false);
                return;
            }
            m_out->consumed(n);
            m_answerProgress.bytes += qint64(n);
            if (n < net::buffer_size(pending)) {
                arm(deadline(m_answerProgress));
                m_socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code wec) {
                    self->disarm();
                    if (wec)
                        self->endWrite(false);
                    else
                        self->writeNext();
                });
                return;
            }
        }
        switch (m_out->next()) {
        case ResponseWriter::Next::Send:
            if (m_answerProgress.bytes < qint64(kBodyBlock))
                continue;
            // Other connections on this thread get their turn between blocks.
            net::post(m_socket.get_executor(), [self = shared_from_this()] { self->writeNext(); });
            return;
        case ResponseWriter::Next::SendFile:
            sendFileStep();
            return;
        case ResponseWriter::Next::Wait:
            return; // the stream resumes it
        case ResponseWriter::Next::Done:
            endWrite(true);
            return;
        case ResponseWriter::Next::Failed:
            endWrite(false);
            return;
        }
    }
}

void Connection::sendFileStep()
{
    for (;;) {
        const ssize_t n = ::sendfile(m_fd, m_out->fileFd(), m_out->fileOffset(), m_out->fileLeft());
        if (n > 0) {
            m_out->fileSent(n);
            m_answerProgress.bytes += n;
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
        arm(deadline(m_answerProgress));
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
    m_out.reset(); // a handed-over device is freed here; a stream's producer stops
    if (!ok) {
        m_failed = true;
        std::lock_guard guard(m_impl->connLock);
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    if (m_phase == Phase::Handling)
        return; // handlerDone goes on
    proceed();
}

} // namespace vorn::rest::transport
