/*
 * Builds the client's half of a WebSocket conversation byte by byte and takes the server's half
 * apart, over blocking POSIX sockets. A client connects in its constructor, and readUntil() then
 * gathers what arrives in one growing buffer. The frame functions parse that buffer afresh from
 * its start on each call, so the blank line that ends the answer must still be in it. The
 * predicates at the end are meant to be handed to readUntil().
 */
#include "WsWire.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

QByteArray upgradeRequest(int port)
{
    return QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        .arg(port)
        .toLatin1();
}

QByteArray maskedFrame(int opcode, const QByteArray& payload)
{
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const qint64 n = payload.size();
    // The shortest of three length forms is used: 125 gives the single byte 0xFD, 300 gives 0xFE
    // 0x01 0x2C, and 65536 gives 0xFF and eight bytes, highest first.
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char(n >> 8));
        frame.append(char(n));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char(n >> shift));
    }
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

QByteArray lineFrame(const QString& line)
{
    // The line goes into the JSON unescaped, so it must hold no quote or backslash.
    return textFrame(QStringLiteral(R"({"Kind":"mkinit","DataString":"%1"})").arg(line).toUtf8());
}

namespace {

// Calls each(opcode, masked, payload) for each whole frame after the answer's header.
void walkFrames(const QByteArray& stream, const std::function<void(int, bool, const QByteArray&)>& each)
{
    qsizetype at = stream.indexOf("\r\n\r\n");
    if (at < 0)
        return;
    at += 4;
    while (at + 2 <= stream.size()) {
        // The fin bit is dropped here, so a fragment would be reported as a frame of its own.
        const int opcode = uchar(stream[at]) & 0x0F;
        const bool masked = uchar(stream[at + 1]) & 0x80;
        qint64 length = uchar(stream[at + 1]) & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            if (at + 4 > stream.size())
                break;
            length = (uchar(stream[at + 2]) << 8) | uchar(stream[at + 3]);
            header = 4;
        } else if (length == 127) {
            break; // no frame of this server is that long
        }
        QByteArray mask;
        if (masked) {
            mask = stream.mid(at + header, 4);
            header += 4;
        }
        // A frame still arriving is left out, not reported short; a later call with more bytes
        // finds it. An unmasked payload of 5 needs 7 bytes from at.
        if (at + header + length > stream.size())
            break;
        QByteArray payload = stream.mid(at + header, length);
        for (qsizetype i = 0; masked && i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        each(opcode, masked, payload);
        at += header + length;
    }
}

} // namespace

QList<QPair<int, QByteArray>> frames(const QByteArray& stream)
{
    QList<QPair<int, QByteArray>> out;
    walkFrames(stream, [&](int opcode, bool, const QByteArray& payload) { out.append({opcode, payload}); });
    return out;
}

int maskedFrames(const QByteArray& stream)
{
    int n = 0;
    walkFrames(stream, [&](int, bool masked, const QByteArray&) { n += masked; });
    return n;
}

QString greetingGuid(const QByteArray& stream)
{
    const auto received = frames(stream);
    // Only a text frame in first place counts as the greeting; a payload that is not JSON also
    // ends in an empty string.
    if (received.isEmpty() || received.first().first != 0x1)
        return {};
    return QJsonDocument::fromJson(received.first().second).object().value("Guid").toString();
}

WireClient::WireClient(int port, uint16_t fromPort)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect(), which on Linux the send timeout bounds as well.
    setTimeout(1000);
    if (fromPort != 0) {
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(fromPort);
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // After a failed bind the client stays unconnected, and the destructor still closes the
        // socket.
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
            return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

// Ask before reset() or close(): afterwards there is no descriptor, and the result is 0.
uint16_t WireClient::localPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

WireClient::~WireClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void WireClient::setTimeout(int ms)
{
    // 1500 ms becomes 1 s and 500000 µs; 0 would mean waiting without limit.
    const timeval bound{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

bool WireClient::send(const QByteArray& bytes)
{
    // A partial write counts as failure. MSG_NOSIGNAL turns writing to a closed connection into an
    // error instead of a SIGPIPE that would end the process.
    return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

bool WireClient::readUntil(const std::function<bool(const QByteArray&)>& done)
{
    char buffer[4096];
    // The predicate runs before the first read, so bytes already gathered can satisfy it without
    // waiting.
    while (!done(received)) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received.append(buffer, n);
    }
    return true;
}

bool WireClient::ended()
{
    char buffer[4096];
    for (;;) {
        // Pending data is read and thrown away to reach the end behind it, so it never shows up in
        // received.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

void WireClient::reset()
{
    const linger now{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(m_fd);
    // Keeps the destructor from closing this number again, which another thread's socket may have
    // been given by then.
    m_fd = -1;
}

void WireClient::close()
{
    ::shutdown(m_fd, SHUT_WR);
    ::close(m_fd);
    m_fd = -1;
}

void WireClient::endSending()
{
    ::shutdown(m_fd, SHUT_WR);
}

bool answered(const QByteArray& received)
{
    return received.contains("\r\n\r\n");
}

bool greeted(const QByteArray& received)
{
    return !frames(received).isEmpty();
}

} // namespace vorn::test
