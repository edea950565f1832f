/*
 * Presents a request body as a QIODevice. It holds no data of its own: reading, copying and
 * linking go to the RequestBody, and a failure there becomes the device's error string, with the
 * text for errno.
 */
#include "RestBodyStream.h"

#include "RequestBody.h"

#include <cerrno>
#include <cstring>

namespace vorn::rest {

RestBodyStream::RestBodyStream(RequestBody& body, QObject* parent) : QIODevice(parent), m_body(body)
{
    // Unbuffered keeps QIODevice from reading ahead. copyTo() goes past the device's buffer, so
    // bytes held there would be missing from the copy.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

RestBodyStream::~RestBodyStream() = default;

bool RestBodyStream::atEnd() const
{
    return m_body.atEnd();
}

qint64 RestBodyStream::size() const
{
    return m_body.size();
}

qint64 RestBodyStream::bytesAvailable() const
{
    return QIODevice::bytesAvailable();
}

qint64 RestBodyStream::copyTo(int fd)
{
    const qint64 n = m_body.copyTo(fd);
    if (n < 0)
        setErrorString(QStringLiteral("Cannot write the request body: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return n;
}

bool RestBodyStream::linkInto(int dirfd, const QByteArray& name)
{
    if (m_body.linkInto(dirfd, name))
        return true;
    // Building the message can change errno, so it is saved first and put back for the caller, who
    // tells EXDEV from EEXIST by it.
    const int error = errno;
    setErrorString(QStringLiteral("Cannot adopt the request body: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    errno = error;
    return false;
}

int RestBodyStream::spoolDescriptor() const
{
    return m_body.linkableFd();
}

QString RestBodyStream::spoolFolder() const
{
    return m_body.spoolFolder();
}

qint64 RestBodyStream::readData(char* data, qint64 maxSize)
{
    const qint64 n = m_body.read(data, maxSize);
    if (n < 0)
        setErrorString(QStringLiteral("Cannot read the spooled request body: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return n;
}

qint64 RestBodyStream::writeData(const char*, qint64)
{
    return -1;
}

} // namespace vorn::rest
