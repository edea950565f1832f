#include "RestBodyStream.h"

#include "HttpExchange.h"

#include <cerrno>
#include <cstring>

namespace vorn::rest {

RestBodyStream::RestBodyStream(HttpExchange& exchange, QObject* parent) : QIODevice(parent), m_exchange(exchange)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

RestBodyStream::~RestBodyStream() = default;

bool RestBodyStream::atEnd() const
{
    return m_exchange.bodyComplete();
}

qint64 RestBodyStream::size() const
{
    if (const auto length = m_exchange.contentLength())
        return qint64(*length);
    return bytesAvailable();
}

qint64 RestBodyStream::bytesAvailable() const
{
    return QIODevice::bytesAvailable();
}

qint64 RestBodyStream::copyTo(int fd)
{
    const qint64 n = m_exchange.readBodyTo(fd);
    if (n < 0)
        setErrorString(errno ? QStringLiteral("Cannot write the request body: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))
                             : QStringLiteral("The connection failed while the request body was read"));
    return n;
}

qint64 RestBodyStream::readData(char* data, qint64 maxSize)
{
    const qint64 n = m_exchange.readBody(data, maxSize);
    if (n < 0)
        setErrorString(QStringLiteral("The connection failed while the request body was read"));
    return n;
}

qint64 RestBodyStream::writeData(const char*, qint64)
{
    return -1;
}

} // namespace vorn::rest
