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

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    HttpExchange& m_exchange;
};

} // namespace vorn::rest
