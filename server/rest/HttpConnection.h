#pragma once

#include "HttpExchange.h"
#include "HttpTransport.h"
#include "RequestBody.h"
#include "ResponseWriter.h"
#include "TransportErrors.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

namespace vorn::rest::transport {

namespace beast = boost::beast;
namespace http = beast::http;
using beast::error_code;
using Clock = std::chrono::steady_clock;

// One client connection. Its I/O runs on one I/O thread (the one that runs its io_context: below,
// its "strand") and never blocks on the client: it reads the header, asks the request handler for
// a plan, reads the whole body (into memory or a spool file), then runs the handler (inline for
// short work, else on the handler pool) and writes its answer.
// The functions below are in the order a request meets them.
class Connection : public std::enable_shared_from_this<Connection>, public HttpExchange {
public:
    Connection(tcp::socket&& socket, std::shared_ptr<HttpDispatcher::Impl> impl);
    ~Connection() override;

    // Under the dispatcher's connection lock: the descriptor, -1 once closed.
    int fd() const { return m_fd; }
    void start();
    // From Stop, on any thread: ends the connection on its strand (its handler, if one runs, is
    // left alone) and drops its timer wait, so the I/O threads run out.
    void abort();

    // ---- HttpExchange ----
    QByteArray method() const override;
    QByteArray target() const override;
    QByteArray header(QByteArrayView name) const override;
    HeaderList headers() const override;
    QByteArray peerAddress() const override;
    std::array<unsigned char, 16> peerIp() const override;
    bool hasBody() const override { return m_chunked || m_length.value_or(0) > 0; }
    std::optional<quint64> contentLength() const override { return m_length; }
    RequestBody& body() override { return m_body; }
    const std::any& route() const override { return m_plan.route; }
    bool writeAnswer(int status, QByteArrayView contentType, QByteArrayView body, const HeaderList& extra = {}) override;
    bool sendStream(int status, QByteArrayView contentType, std::unique_ptr<QIODevice> device, qint64 length) override;
    std::unique_ptr<JsonSink> streamJson(int status, QByteArrayView contentType) override;
    bool answered() const override { return m_answered; }
    void closeAfterAnswer() override { m_close = true; }

private:
    // Where the connection is; only its strand changes it.
    enum class Phase {
        Header,   // waiting for a request header (idle time-out)
        Continue, // sending "100 Continue"
        Body,     // reading the body into m_body
        Handling, // the handler runs (a streamed answer may be going out meanwhile)
        Writing,  // the handler is done; its answer goes out
        Skipping, // reading away a small body the handler did not want
        Closing,  // answer sent, reading what the peer still sends before the close
        Closed,
    };

    // ---- a request, in order ----
    void readHeader();
    void onHeader(error_code ec);
    bool checkFraming(); // answers a bad request and returns false
    void plan();
    void sendContinue();
    bool startBody();
    void waitForBudget();
    void readBody();
    void readKnownLength();
    void onBodyRead(error_code ec);
    bool store(const char* data, std::size_t size);
    void dispatch();
    void runHandler(); // on a handler thread, or inline on the strand
    void handlerDone();
    void proceed();
    void skipBody();
    void closeGracefully();
    void linger();
    void fail();
    void closeSocket();

    // ---- answers ----
    void answerError(TransportError error, const QString& detail = {});
    std::string statusHead(int status, QByteArrayView contentType, const HeaderList& extra);
    void hand(std::unique_ptr<ResponseWriter> out, bool now);
    void startWrite(std::unique_ptr<ResponseWriter> out);
    void writeNext();
    void sendFileStep();
    void endWrite(bool ok);

    // ---- time-outs ----
    // A phase (reading a body, writing an answer) may take the I/O time-out plus the time its bytes
    // earn at the minimum rate, and each wait at most the I/O time-out.
    struct Progress {
        Clock::time_point start;
        qint64 bytes = 0;
    };
    void begin(Progress& p);
    Clock::time_point deadline(const Progress& p) const;
    void arm(Clock::time_point deadline);
    void onTimer();
    void disarm();
    bool canSkipBody() const;

    std::shared_ptr<HttpDispatcher::Impl> m_impl; // first: outlives the socket
    tcp::socket m_socket;
    net::steady_timer m_timer;
    Clock::time_point m_deadline = Clock::time_point::max();
    bool m_timerSet = false; // a wait of m_timer is pending
    const Settings& m_settings;
    int m_fd;
    Phase m_phase = Phase::Header;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::buffer_body>> m_parser;
    RequestPlan m_plan;
    RequestBody m_body;
    std::optional<quint64> m_length;
    quint64 m_unread = 0; // raw bytes of an ignored body of known length
    bool m_chunked = false;
    bool m_bodyDone = true;
    bool m_expectContinue = false;
    bool m_http10 = false;
    bool m_inline = false;
    bool m_answered = false;
    bool m_close = false;
    std::atomic<bool> m_failed{false};
    Progress m_bodyProgress;
    Progress m_answerProgress;
    std::unique_ptr<ResponseWriter> m_out;     // the answer going out (strand)
    std::unique_ptr<ResponseWriter> m_pending; // the handler's answer, sent when it returns
    std::vector<char> m_scrap;
};

} // namespace vorn::rest::transport
