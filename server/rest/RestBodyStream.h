#pragma once

#include <QIODevice>

namespace vorn::rest {

class HttpExchange;

// The raw request body as a sequential, read-only device: each read takes the next bytes from the
// connection, so a large body never sits whole in memory. size() is the declared length when the
// request gave one. Valid during the operation only; the framework owns it.
class RestBodyStream : public QIODevice {
    Q_OBJECT
public:
    explicit RestBodyStream(HttpExchange& exchange, QObject* parent = nullptr);
    ~RestBodyStream() override;

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 size() const override;
    qint64 bytesAvailable() const override;

    // Writes the rest of the body to a file descriptor (an open file's handle), moving the bytes
    // in the kernel where it can; the bytes written, or -1 with errorString() telling why.
    qint64 copyTo(int fd);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    HttpExchange& m_exchange;
};

} // namespace vorn::rest
