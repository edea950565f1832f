#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <any>
#include <array>
#include <memory>
#include <optional>

class QIODevice;

namespace vorn::rest {

class RequestBody;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Where a JSON answer goes while it is produced (see HttpExchange::streamJson).
class JsonSink {
public:
    virtual ~JsonSink() = default;
    // Sends the next piece of the answer; waits while the client is behind, each wait bounded by
    // the transport's I/O time-out. False once the answer cannot go on: stop producing.
    virtual bool write(QByteArray piece) = 0;
    // The answer is whole.
    virtual void finish() = 0;
    // The answer cannot be completed: the connection is cut, so the client never takes what was
    // sent for a whole answer. Dropping the sink without abort() finishes it.
    virtual void abort() = 0;
};

// One HTTP request and its answer, as the transport hands it to the request handler. Used on the
// request's thread only. The body has been received whole before the handler runs; the answer is
// written once and handed to the transport, which sends it on its own threads.
class HttpExchange {
public:
    virtual ~HttpExchange() = default;

    virtual QByteArray method() const = 0;
    virtual QByteArray target() const = 0;
    // Letter case of the name ignored; empty when absent.
    virtual QByteArray header(QByteArrayView name) const = 0;
    virtual HeaderList headers() const = 0;
    virtual QByteArray peerAddress() const = 0;
    // The peer's address in its 16-byte IPv6 form (IPv4 as ::ffff:a.b.c.d); all zero when unknown.
    virtual std::array<unsigned char, 16> peerIp() const = 0;

    // Whether a body came with the header, and its declared size when known (not chunked).
    virtual bool hasBody() const = 0;
    virtual std::optional<quint64> contentLength() const = 0;
    // The body as the plan asked for it: in memory, spooled, or none (see RequestPlan).
    virtual RequestBody& body() = 0;
    // What the request handler's plan computed for this request (its route).
    virtual const std::any& route() const = 0;

    // Writes a whole answer (the bytes are copied). False when the connection failed.
    virtual bool writeAnswer(int status, QByteArrayView contentType, QByteArrayView body, const HeaderList& extra = {}) = 0;
    // Hands a stream answer of length bytes (unknown when negative: chunked) to the transport,
    // which sends it at the client's pace and frees the device afterwards; returns at once. A file
    // is sent with sendfile. When the device ends before length bytes, the connection is cut.
    virtual bool sendStream(int status, QByteArrayView contentType, std::unique_ptr<QIODevice> device, qint64 length) = 0;
    // Starts a chunked answer written as it is produced; the sink is the handler's until finish().
    virtual std::unique_ptr<JsonSink> streamJson(int status, QByteArrayView contentType) = 0;
    virtual bool answered() const = 0;

    // Ends the connection after this answer.
    virtual void closeAfterAnswer() = 0;
};

} // namespace vorn::rest
