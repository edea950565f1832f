#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

class QIODevice;

namespace vorn::rest {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request and its answer, as the transport hands it to the request handler. Used on the
// request's thread only. The body is read as the handler asks for it; the answer is written once.
class HttpExchange {
public:
    virtual ~HttpExchange() = default;

    virtual QByteArray method() const = 0;
    virtual QByteArray target() const = 0;
    // Letter case of the name ignored; empty when absent.
    virtual QByteArray header(QByteArrayView name) const = 0;
    virtual HeaderList headers() const = 0;
    virtual QByteArray peerAddress() const = 0;

    // Whether a body follows the header, and its declared size when known (not chunked).
    virtual bool hasBody() const = 0;
    virtual std::optional<quint64> contentLength() const = 0;
    // Reads up to max bytes of the body, answering "Expect: 100-continue" on first use.
    // 0 at the end of the body, -1 when the connection failed.
    virtual qint64 readBody(char* data, qint64 max) = 0;
    virtual bool bodyComplete() const = 0;

    // Writes a whole answer. False when the connection failed.
    virtual bool writeAnswer(int status, QByteArrayView contentType, QByteArrayView body, const HeaderList& extra = {}) = 0;
    // Writes a stream answer of length bytes (chunked when length is negative) from device, in blocks.
    virtual bool writeStream(int status, QByteArrayView contentType, QIODevice* device, qint64 length) = 0;
    virtual bool answered() const = 0;

    // Ends the connection after this answer.
    virtual void closeAfterAnswer() = 0;
};

} // namespace vorn::rest
