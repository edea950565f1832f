#pragma once

#include <QString>
#include <QTcpSocket>
#include <QWebSocket>

namespace vorn {

// A TCP socket in its upgrade, numbered. The connection that the upgrade makes tells of its socket
// only what the socket reports, so the socket reports its number as its peer's name: the
// connection leads back to its own socket, whatever other connections came from the same address
// and port.
class HandshakeSocket : public QTcpSocket {
public:
    HandshakeSocket(quint64 number, QObject* parent) : QTcpSocket(parent), m_number(number) { }
    // Once the socket has its descriptor (setting one forgets the name).
    void showNumber() { setPeerName(QString::number(m_number)); }
    // The number of the connection's socket, or 0 when it has none (a closed socket forgets it).
    static quint64 numberOf(const QWebSocket& connection) { return connection.peerName().toULongLong(); }

private:
    quint64 m_number;
};

} // namespace vorn
