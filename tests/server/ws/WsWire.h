#pragma once

// The WebSocket wire as a test client speaks it: the upgrade request, masked frames, and the
// frames of an answer, over plain sockets on 127.0.0.1.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <functional>

namespace vorn::test {

// An upgrade request for the server on port.
QByteArray upgradeRequest(int port);
// A masked frame (fin set) of any length.
QByteArray maskedFrame(int opcode, const QByteArray& payload);
inline QByteArray textFrame(const QByteArray& payload)
{
    return maskedFrame(0x1, payload);
}
// An "mkinit" message carrying one line, as a masked text frame.
QByteArray lineFrame(const QString& line);
// The whole frames after the answer's header: (opcode, payload) in order.
QList<QPair<int, QByteArray>> frames(const QByteArray& stream);
// How many of them are masked (a server never masks).
int maskedFrames(const QByteArray& stream);
// The GUID of the greeting among the frames received, or empty.
QString greetingGuid(const QByteArray& stream);

// A blocking client socket on 127.0.0.1 whose reads and writes give up after a second; for
// threads of their own, which share nothing with the server.
class WireClient {
public:
    // fromPort: the local port to connect from (0: any), which may be one a reset connection
    // has just let go of.
    explicit WireClient(int port, uint16_t fromPort = 0);
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool connected() const { return m_connected; }
    uint16_t localPort() const;
    // Milliseconds a read or a write may wait.
    void setTimeout(int ms);
    bool send(const QByteArray& bytes);
    // Reads until done(received) or the peer ends or a read times out; says whether done.
    bool readUntil(const std::function<bool(const QByteArray&)>& done);
    // Whether the server has ended the connection (a read finds the end or a reset), without waiting.
    bool ended();
    // Closes with a reset: nothing lingers, the server reads ECONNRESET.
    void reset();
    // Ends what this client sends (a FIN), and closes.
    void close();
    // Ends what this client sends (a FIN); it still reads.
    void endSending();

    QByteArray received;

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The answer's header has come.
bool answered(const QByteArray& received);
// The answer and the greeting frame after it have come.
bool greeted(const QByteArray& received);

} // namespace vorn::test
