#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <memory>
#include <optional>

class QIODevice;

namespace vorn::rest {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request and its answer, as the transport hands it to the request handler. Used on the
// request's thread only. The body is read as the handler asks for it; the answer is written once.
// Answers are handed to the transport, which sends them on its own threads.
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
    // Writes the rest of the body to a file descriptor; the bytes written, or -1 when the connection
    // or a write failed (errno then tells which, 0 for the connection).
    virtual qint64 readBodyTo(int fd);

    // The whole body, when the transport read it before the handler ran (see BodyPlan).
    virtual bool bodyBuffered() const { return false; }
    virtual QByteArray bufferedBody() const { return {}; }

    // Writes a whole answer (the bytes are copied). False when the connection failed.
    virtual bool writeAnswer(int status, QByteArrayView contentType, QByteArrayView body, const HeaderList& extra = {}) = 0;
    // Writes a stream answer of length bytes (length unknown when negative) from device, in blocks,
    // and returns when it is sent.
    virtual bool writeStream(int status, QByteArrayView contentType, QIODevice* device, qint64 length) = 0;
    // Hands a stream answer to the transport, which sends it at the client's pace and frees the
    // device afterwards; returns at once. A file is sent with sendfile. When the device ends
    // before length bytes, the connection is cut, so the client never takes a short answer
    // for a whole one.
    virtual bool sendStream(int status, QByteArrayView contentType, std::unique_ptr<QIODevice> device, qint64 length)
    {
        return writeStream(status, contentType, device.get(), length);
    }
    virtual bool answered() const = 0;

    // Ends the connection after this answer.
    virtual void closeAfterAnswer() = 0;
};

} // namespace vorn::rest
