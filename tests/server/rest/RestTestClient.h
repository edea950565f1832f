#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test {

// A keep-alive HTTP/1.1 client on loopback for the tests: one connection, synchronous.
class RestTestClient {
public:
    struct Answer {
        int status = 0;
        std::map<std::string, std::string> headers; // names lower-cased
        QByteArray body;
        bool keepAlive = true;

        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        QString errorMessage() const { return json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(); }
        QString errorCode() const { return json().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(); }
        std::string header(const std::string& name) const
        {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // from: the loopback address the connection comes from (127.0.0.1 when empty).
    explicit RestTestClient(int port, std::string from = {}) : m_port(port), m_from(std::move(from)) { connect(); }
    ~RestTestClient()
    {
        boost::system::error_code ec;
        if (m_socket)
            m_socket->close(ec); // a close, not the destructor's: that one drops the linger setting
    }
    RestTestClient(const RestTestClient&) = delete;
    RestTestClient& operator=(const RestTestClient&) = delete;

    void connect()
    {
        m_socket = std::make_unique<boost::asio::ip::tcp::socket>(m_ioc);
        if (!m_from.empty()) {
            // Such clients come by the thousand: each gives its port back at its close (a reset,
            // no TIME_WAIT) and never keeps a server of another test from taking that port.
            m_socket->open(boost::asio::ip::tcp::v4());
            m_socket->set_option(boost::asio::socket_base::reuse_address(true));
            m_socket->set_option(boost::asio::socket_base::linger(true, 0));
            m_socket->bind({boost::asio::ip::make_address(m_from), 0});
        }
        m_socket->connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(m_port)});
        m_buffer.clear();
    }

    Answer request(const std::string& method, const std::string& target, const QByteArray& body = {}, const Headers& headers = {})
    {
        namespace http = boost::beast::http;
        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(m_port));
        for (const auto& [name, value] : headers)
            req.set(name, value);
        if (!body.isNull() || method == "POST") {
            req.body() = body.toStdString();
            req.prepare_payload();
        }
        http::write(*m_socket, req);
        return read();
    }

    Answer read()
    {
        namespace http = boost::beast::http;
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read(*m_socket, m_buffer, parser);
        Answer a;
        const auto& res = parser.get();
        a.status = res.result_int();
        for (const auto& f : res)
            a.headers[toLower(std::string(f.name_string()))] = std::string(f.value());
        a.body = QByteArray::fromStdString(res.body());
        a.keepAlive = res.keep_alive();
        return a;
    }

    // Sends raw bytes as they are.
    void sendRaw(const std::string& bytes) { boost::asio::write(*m_socket, boost::asio::buffer(bytes)); }

    // Whether the server closed the connection (reads until end of stream or error).
    bool closedByServer()
    {
        boost::beast::error_code ec;
        char c;
        m_socket->read_some(boost::asio::buffer(&c, 1), ec);
        return bool(ec);
    }

    boost::asio::ip::tcp::socket& socket() { return *m_socket; }
    boost::beast::flat_buffer& buffer() { return m_buffer; }
    int port() const { return m_port; }

private:
    static std::string toLower(std::string s)
    {
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    int m_port;
    std::string m_from;
    boost::asio::io_context m_ioc;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    boost::beast::flat_buffer m_buffer;
};

} // namespace vorn::test

#include <QString>
#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
