#include "OwnLogServer.h"

#include "logging/LogLink.h"

#include <QUrl>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

namespace {

// Binds 127.0.0.1 on a port the kernel chooses and keeps the descriptor open to the end of the
// process (closed in children that exec). Without SO_REUSEADDR, and not listening, the port can
// neither be bound again nor taken as another socket's local port, and a connection to it is refused.
uint16_t reservePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    return ntohs(address.sin_port);
}

// Set once the process sends to its own endpoint.
std::atomic<bool> g_inUse{false};

} // namespace

QString ownLogServer()
{
    static const QString endpoint = [] {
        const uint16_t port = reservePort();
        // Port 1 of loopback: refused too, where no port could be held.
        return QStringLiteral("tcp://127.0.0.1:%1").arg(port ? port : 1);
    }();
    return endpoint;
}

void useOwnLogServer()
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    const bool running = VornLog::Logger() != nullptr;
    // The facade takes an endpoint only with a "connected" record, which makes a transport.
    VornLog::Connect(ownLogServer(), VornLog::Service());
    if (!running)
        VornLog::Disconnect();
    g_inUse = true;
}

void logServerClosing(uint16_t port)
{
    if (port == 0 || !g_inUse.load())
        return;
    const QUrl broker(VornLog::Broker());
    if (broker.port() == port && QUrl(ownLogServer()).port() != port)
        useOwnLogServer();
}

} // namespace vorn::test
