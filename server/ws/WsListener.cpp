/*
 * Accepts TCP connections on a non-blocking socket and hands each descriptor out by signal.
 * listen() opens the socket and a read notifier, whose activations run acceptPending() until the
 * queue is empty or the pass is full. A failure that would repeat at once turns the notifier off,
 * and a single-shot timer turns it on again through resume(). A new listen() drops the old socket
 * first, even if it then fails.
 */
#include "WsListener.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vorn {

WsListener::WsListener(QObject* parent) : QObject(parent), m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &WsListener::resume);
}

WsListener::~WsListener()
{
    close();
}

bool WsListener::listen(const QHostAddress& address, quint16 port, int backlog)
{
    close();
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool ok = false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address(&ok));
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        length = sizeof(sockaddr_in6);
        ok = true;
    }
    if (!ok) {
        m_error = QStringLiteral("not an IP address: %1").arg(address.toString());
        return false;
    }
    // Non-blocking, so that accept4() reports an empty queue with EAGAIN instead of stalling the
    // event loop.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, backlog) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // For port 0 the kernel picks the port, so the number is read back from the socket.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_error.clear();
    const quint16 boundPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                               : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    m_port = boundPort;
    m_fd = fd;
    m_pauseMs = kMinPauseMs;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WsListener::acceptPending);
    return true;
}

void WsListener::close()
{
    m_retry->stop();
    // The notifier goes before its descriptor is closed, so it never watches a number the system
    // may give out again.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_port = 0;
}

void WsListener::acceptPending()
{
    // A receiver of accepted() may call close(), so m_fd is checked before each accept.
    // Connections left after a full pass make the notifier fire again.
    for (int n = 0; n < kAcceptsPerPass && m_fd >= 0; ++n) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            m_pauseMs = kMinPauseMs;
            emit accepted(qintptr(fd));
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue; // that connection is gone; the next may be fine
        default: {
            // Out of descriptors or buffers (or worse): pause, then try again.
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            const int pause = m_pauseMs;
            // Successive failures pause 100, 200, 400, 800, then 1000 ms; a successful accept
            // starts over at 100.
            m_pauseMs = std::min(2 * m_pauseMs, kMaxPauseMs);
            // A connection still queued keeps the socket readable, so an enabled notifier would
            // fire without a break.
            m_notifier->setEnabled(false);
            m_retry->start(pause);
            // Emitted last, since a receiver may call close(), which deletes the notifier and
            // stops the timer.
            emit acceptFailed(error, pause);
            return;
        }
        }
    }
}

void WsListener::resume()
{
    if (m_notifier)
        m_notifier->setEnabled(true);
}

} // namespace vorn
