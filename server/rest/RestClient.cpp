/*
 * Makes blocking HTTP calls to a service and turns the answers into QVariants. call() checks the
 * arguments against the contract, spreads them over query, JSON body or raw body, and hands the
 * request to send(), which runs one connection on an io_context of its own. Because the connection
 * state is local to send(), concurrent calls share only the settings; the base URL is guarded by a
 * mutex and the answer limit is atomic.
 */
#include "RestClient.h"

#include "ServiceRegistry.h"

#include "core/TextCodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vorn::rest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

RestClient::RestClient(QObject* parent) : QObject(parent) {}

RestClient::~RestClient() = default;

QString RestClient::baseUrl() const
{
    std::lock_guard lock(m_lock);
    return m_baseUrl;
}

void RestClient::setBaseUrl(const QString& url)
{
    std::lock_guard lock(m_lock);
    m_baseUrl = url;
}

RestClient::Answer RestClient::send(const QByteArray& method, const QString& path, const QByteArray& body, const QByteArray& contentType)
{
    // One copy of the URL serves the whole call, so a setBaseUrl() in the meantime changes neither
    // the request nor its error text.
    const QString baseUrlText = baseUrl();
    const QUrl base(baseUrlText);
    if (!base.isValid() || base.scheme() != u"http" || base.host().isEmpty())
        throw ERestClientError(QStringLiteral("Invalid base URL \"%1\"").arg(baseUrlText), 0);
    QString basePath = base.path(QUrl::FullyEncoded);
    // The path brings its own leading slash: base path "/api/" and "/FileService/GetFile" give
    // "/api/FileService/GetFile".
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    const std::string target = (basePath + path).toStdString();
    const std::string host = base.host().toStdString();
    const std::string port = std::to_string(base.port(80));

    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    Answer answer;
    beast::error_code ec;
    const auto timeout = std::chrono::milliseconds(timeoutMs);
    tcp::resolver resolver(ioc);
    const auto endpoints = resolver.resolve(host, port, ec);
    if (ec)
        throw ERestClientError(QStringLiteral("Cannot resolve %1: %2").arg(base.host(), QString::fromStdString(ec.message())), 0);

    http::request<http::string_body> req{http::string_to_verb(std::string(method.constData(), std::size_t(method.size()))), target, 11};
    // port() is -1 when the URL names none; the header then carries the host alone, while the
    // connection goes to port 80.
    req.set(http::field::host, base.port() > 0 ? host + ':' + port : host);
    req.set(http::field::accept, "application/json");
    req.keep_alive(false);
    if (!bearerToken.isEmpty())
        req.set(http::field::authorization, "Bearer " + bearerToken.toStdString());
    // A POST without a body still passes through prepare_payload(), which gives it a
    // Content-Length of 0. A GET without one gets no body headers.
    if (!body.isEmpty() || method == "POST") {
        req.set(http::field::content_type, std::string(contentType.constData(), std::size_t(contentType.size())));
        req.body().assign(body.constData(), std::size_t(body.size()));
        req.prepare_payload();
    }
    http::response_parser<http::string_body> parser;
    const qint64 maxBytes = maxAnswerBytes();
    // The limit stops the read as soon as the body outgrows it, so a huge answer is not collected
    // in memory first. A negative setting counts as 0, since the cast to unsigned would make it an
    // enormous limit.
    parser.body_limit(std::uint64_t(maxBytes < 0 ? 0 : maxBytes));
    beast::flat_buffer buffer;

    // Each step runs on this thread with its own deadline.
    stream.expires_after(timeout);
    // Each handler starts the next step only after its own success; on an error it leaves the code
    // in ec and queues nothing more, which lets run() return. The handlers refer to locals of this
    // method, and these outlive them because run() comes back only when the last handler is done.
    stream.async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
        ec = e;
        if (ec)
            return;
        stream.expires_after(timeout);
        http::async_write(stream, req, [&](beast::error_code we, std::size_t) {
            ec = we;
            if (ec)
                return;
            stream.expires_after(timeout);
            http::async_read(stream, buffer, parser, [&](beast::error_code re, std::size_t) { ec = re; });
        });
    });
    ioc.run();
    if (ec == http::error::body_limit) {
        beast::error_code ignored;
        stream.socket().close(ignored);
        throw ERestClientError(QStringLiteral("%1 %2: the answer is larger than %3 bytes")
                                   .arg(QString::fromLatin1(method), QString::fromStdString(target))
                                   .arg(maxBytes),
                               0);
    }
    if (ec)
        throw ERestClientError(QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(method), QString::fromStdString(target),
                                                                QString::fromStdString(ec.message())),
                               0);
    const auto& res = parser.get();
    answer.status = res.result_int();
    answer.contentType = QByteArray::fromStdString(std::string(res[http::field::content_type]));
    answer.body = QByteArray::fromStdString(res.body());
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return answer;
}

QVariant RestClient::call(const QMetaObject* contract, const QString& operation, const QVariantList& args)
{
    // The operation and the number of arguments are checked before anything is sent, so these
    // errors carry status 0.
    const auto info = describeContract(contract);
    const OperationInfo* op = info->findOperation(operation);
    if (!op)
        throw ERestClientError(QStringLiteral("%1 has no operation %2").arg(info->name, operation), 0);
    if (qsizetype(op->params.size()) != args.size())
        throw ERestClientError(QStringLiteral("%1.%2 takes %3 arguments").arg(info->name, op->name).arg(op->params.size()), 0);

    QString query;
    QJsonObject members;
    QByteArray raw;
    for (std::size_t i = 0; i < op->params.size(); ++i) {
        const ParamInfo& p = op->params[i];
        const QVariant& v = args[qsizetype(i)];
        switch (p.source) {
        case ParamSource::Query: {
            // Names and values are both escaped, so a separator inside a value stays part of it:
            // "a" with "x&y" becomes "?a=x%26y".
            const QString text = v.typeId() == QMetaType::Bool ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false")) : v.toString();
            query += (query.isEmpty() ? u'?' : u'&') + QString::fromLatin1(QUrl::toPercentEncoding(p.name)) + u'='
                     + QString::fromLatin1(QUrl::toPercentEncoding(text));
            break;
        }
        case ParamSource::Body:
            members.insert(p.name, QJsonValue::fromVariant(v));
            break;
        case ParamSource::RawBody:
            raw = v.toByteArray();
            break;
        }
    }
    const QByteArray method = op->verb == HttpVerb::Get ? "GET" : "POST";
    const QString path = u'/' + info->route + u'/' + op->name + query;
    // A raw body takes precedence over JSON members; an operation with neither sends an empty
    // body.
    Answer a = op->hasRawBody ? send(method, path, raw, "application/octet-stream")
               : op->hasBodyParams ? send(method, path, QJsonDocument(members).toJson(QJsonDocument::Compact))
                                   : send(method, path, {});
    if (a.status == 204)
        return {};
    if (a.status >= 400) {
        // A body that is not the expected JSON yields empty values all along this chain, so a
        // foreign error page with status 502 ends as "HTTP status 502".
        const QString message = QJsonDocument::fromJson(a.body).object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        // Only this exact message marks a nil object; another 404, such as one for an unknown
        // route, still raises. The text must stay equal to the one the server sends.
        if (a.status == 404 && op->resultKind == ValueKind::Object && message == u"Requested entity does not exist")
            return {};
        throw ERestClientError(message.isEmpty() ? QStringLiteral("HTTP status %1").arg(a.status) : message, a.status);
    }
    // Stream answers return before the JSON parser, as their bytes may be of any format.
    if (op->resultKind == ValueKind::Stream)
        return a.body;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(a.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ERestClientError(QStringLiteral("The answer is no valid JSON: %1 at offset %2")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset),
                               a.status);
    if (!document.isObject())
        throw ERestClientError(QStringLiteral("The answer is no JSON object"), a.status);
    const QJsonObject object = document.object();
    if (op->resultKind == ValueKind::Object)
        return object.toVariantMap();
    // Without this check a missing member would pass for a null result. A Void operation may leave
    // it out and gives a null QVariant.
    if (op->resultKind != ValueKind::Void && !object.contains(QStringLiteral("value")))
        throw ERestClientError(QStringLiteral("The answer has no \"value\""), a.status);
    return object.value(QStringLiteral("value")).toVariant();
}

} // namespace vorn::rest
