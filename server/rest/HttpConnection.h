#pragma once

#include "HttpExchange.h"
#include "HttpTransport.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <future>

namespace vorn::rest::transport {

namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;
using Clock = std::chrono::steady_clock;

// One client connection. Its I/O runs on its strand and never blocks; a request's handler runs on
// the handler pool and meets the connection through HttpExchange. While the handler runs, only it
// reads the request body (from the socket, waiting with poll on its own thread); answers it writes
// are handed to the strand.
class Connection : public std::enable_shared_from_this<Connection>, public HttpExchange {
public:
    Connection(tcp::socket&& socket, HttpDispatcher::Impl& impl);
    ~Connection() override;

    // Under the dispatcher's connection lock: the descriptor, -1 once closed.
    int fd() const { return m_fd; }
    void start();

    // ---- HttpExchange ----
    QByteArray method() const override;
    QByteArray target() const override;
    QByteArray header(QByteArrayView name) const override;
    HeaderList headers() const override;
    QByteArray peerAddress() const override;
    bool hasBody() const override { return m_chunked || m_length.value_or(0) > 0; }
    std::optional<quint64> contentLength() const override { return m_length; }
    qint64 readBody(char* data, qint64 max) override;
    qint64 readBodyTo(int fd) override;
    bool bodyComplete() const override;
    bool bodyBuffered() const override { return m_buffered; }
    QByteArray bufferedBody() const override { return m_body; }
    bool writeAnswer(int status, QByteArrayView contentType, QByteArrayView body, const HeaderList& extra = {}) override;
    bool writeStream(int status, QByteArrayView contentType, QIODevice* device, qint64 length) override;
    bool sendStream(int status, QByteArrayView contentType, std::unique_ptr<QIODevice> device, qint64 length) override;
    bool answered() const override { return m_answered; }
    void closeAfterAnswer() override { m_close = true; }

private:
    struct Outgoing;

    // ---- request phases, on the strand ----
    void readHeader();
    void onHeader(error_code ec);
    bool acceptHeader(); // framing and Host; answers a bad request and returns false
    void planBody();
    void sendContinue(BodyPlan plan);
    void startBody(BodyPlan plan);
    void bufferBody();
    void awaitBody();
    void prefetchChunks();
    void dispatch();
    void runHandler(); // on a handler thread
    void handlerDone();
    void proceed();
    void skipBody();
    void closeGracefully();
    void drainAndClose();
    void fail();
    // Answers 400 for a malformed body or drops the connection; false when the read went well.
    bool bodyReadFailed(error_code ec);
    void closeSocket();

    // ---- answers ----
    void answerError(int status, const QString& code, const QString& message, const HeaderList& extra = {});
    std::string statusHead(int status, QByteArrayView contentType, const HeaderList& extra);
    bool queueStream(int status, QByteArrayView contentType, QIODevice* device, std::unique_ptr<QIODevice> owned, qint64 length,
                     std::promise<bool>* done);
    void queue(std::shared_ptr<Outgoing> out);
    void startWrite(std::shared_ptr<Outgoing> out);
    void writeNext();
    void sendFileStep();
    void endWrite(bool ok);

    // ---- time-outs ----
    // A phase (reading a body, writing an answer) may take the I/O time-out plus the time its bytes
    // earn at the minimum rate, and each wait at most the I/O time-out.
    struct Phase {
        Clock::time_point start;
        qint64 bytes = 0;
    };
    void begin(Phase& phase);
    Clock::time_point deadline(const Phase& phase) const;
    void arm(Clock::time_point deadline);
    void disarm();
    // Handler side: waits for the socket with poll until the phase deadline.
    bool waitSocket(short events);
    qint64 recvSome(char* data, std::size_t size);
    void badChunk();
    bool canSkipBody() const;

    struct FdStream;

    tcp::socket m_socket;
    net::steady_timer m_timer;
    HttpDispatcher::Impl& m_impl;
    const Settings& m_settings;
    int m_fd;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::buffer_body>> m_parser;
    std::optional<quint64> m_length;
    quint64 m_remaining = 0;
    QByteArray m_body;       // a buffered body
    qint64 m_bodyFilled = 0;
    qint64 m_bodyLimit = 0;
    qint64 m_bodyBudget = 0; // bytes taken from the dispatcher's body budget
    qint64 m_bodyRead = 0;   // what readBody handed out of m_body
    bool m_buffered = false;
    bool m_chunked = false;
    bool m_bodyDone = true;
    bool m_expectContinue = false;
    bool m_continueSent = false;
    bool m_http10 = false;
    bool m_answered = false;
    bool m_close = false;
    bool m_handlerRunning = false;
    bool m_writing = false;
    bool m_timedOut = false;
    std::atomic<bool> m_failed{false};
    Phase m_bodyPhase;   // the strand's, or the handler's while it runs
    Phase m_answerPhase; // the strand's
    std::shared_ptr<Outgoing> m_out;
    std::shared_ptr<Outgoing> m_deferred; // the handler's answer, sent when it returns
    bool m_inHandler = false;             // the handler thread's own
    std::vector<char> m_scrap;
};

} // namespace vorn::rest::transport
