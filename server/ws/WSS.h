#pragma once

#include "DeadlineQueue.h"
#include "TWSclientDictionary.h"
#include "UpgradeRequestWait.h"
#include "WsShared.h"

#include "rtl/Events.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>

class QTcpSocket;
class QTimer;

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace vorn {

class SocketGuard;
class WsListener;

// The WebSocket server: greets every connection with its GUID, collects the information lines
// its clients send and keeps a record of every client that ever connected. Lives on the thread
// that made it (the main thread): every socket, connection, timer and record of it is made,
// served and freed there, one event at a time.
class tWSS : public QObject {
    Q_OBJECT
    Q_PROPERTY(QWebSocketServer* server READ server)
    Q_PROPERTY(QString SSLHash READ SSLHash WRITE setSSLHash)
    Q_PROPERTY(QString Host READ Host WRITE setHost)
    Q_PROPERTY(int port READ port WRITE setport)
    Q_PROPERTY(vorn::TWSclientDictionary* clients READ clients)
    Q_PROPERTY(TMethod onNewClient READ onNewClient WRITE setonNewClient)
    Q_PROPERTY(TMethod onClientGone READ onClientGone WRITE setonClientGone)
public:
    static constexpr int kDefaultPort = 5420;
    static QString defaultHost() { return QStringLiteral("127.0.0.1"); }
    // Largest message or frame a client may send; a connection that sends more is closed.
    static constexpr qint64 kMaxMessageSize = qint64(1) << 20;
    // Defaults of the limits below.
    static constexpr qsizetype kDefaultMaxInfoBytes = qsizetype(1) << 20;
    static constexpr qsizetype kDefaultMaxInfoLines = 10000;
    static constexpr qint64 kDefaultMaxQueuedBytes = qint64(4) << 20;
    static constexpr int kDefaultMaxConnections = 10000;
    static constexpr int kDefaultHandshakeTimeoutMs = 10000;
    static constexpr qint64 kDefaultMaxDepartedInfoBytes = qint64(64) << 20;
    static constexpr qsizetype kDefaultMaxDepartedClients = 100000;
    // Close code sent to a client whose outgoing queue overflowed.
    static constexpr int kQueueFullCloseCode = 1008;

    Q_INVOKABLE explicit tWSS(QObject* parent = nullptr);
    ~tWSS() override;

    // The record of the connection's GUID, or null.
    TWSclient* Client(QWebSocket* connection) const;
    // A new message read from object JSON; empty when the text cannot be read. The caller owns it.
    twsMessage* Msg(const QString& text);

    // Whether the server listens. Activating binds Host:port and throws Exception when it cannot;
    // deactivating stops listening and closes the live connections.
    bool Active() const;
    void setActive(bool value);

    QWebSocketServer* server() const { return fServer; }
    QString SSLHash() const { return FSSLHash; }
    void setSSLHash(const QString& value) { FSSLHash = value; }
    QString Host() const { return FHost; }
    void setHost(const QString& value) { FHost = value; }
    // The port to listen on; while listening, the port bound.
    int port() const;
    void setport(int value) { Fport = value; }
    // GUID -> TWSclient, in order of first connection; owns the records. A departed client's record
    // object is let go of and made again when asked for (see TWSclientDictionary).
    TWSclientDictionary* clients() const { return Fclients; }

    // Raised with (vorn::TWSclient*) when a client record is added.
    TMethod onNewClient() const { return FonNewClient; }
    void setonNewClient(const TMethod& value) { FonNewClient = value; }
    // Raised with (vorn::TWSclient*, int code) when a known client disconnects; the record object
    // (unless it holds data or a window node) is let go of once the event loop comes back, and the
    // client is found again in clients by its GUID.
    TMethod onClientGone() const { return FonClientGone; }
    void setonClientGone(const TMethod& value) { FonClientGone = value; }

    // Bytes of an upgrade request's line and headers with the blank line that ends them; a request
    // that has not ended within them is closed. Nothing after the request is read before the
    // connection is in place.
    static constexpr qint64 kMaxHandshakeBytes = 16 * 1024;

    // Limits. Information of one client: bytes (UTF-8) and lines; the excess is refused with a
    // warning record and the client stays connected.
    qsizetype maxInfoBytes() const { return m_maxInfoBytes; }
    void setMaxInfoBytes(qsizetype value) { m_maxInfoBytes = value; }
    qsizetype maxInfoLines() const { return m_maxInfoLines; }
    void setMaxInfoLines(qsizetype value) { m_maxInfoLines = value; }
    // Bytes waiting to be sent to one client (greeting, pongs, close); a client whose queue grows
    // beyond is closed with kQueueFullCloseCode and a log record.
    qint64 maxQueuedBytes() const { return m_maxQueuedBytes; }
    void setMaxQueuedBytes(qint64 value) { m_maxQueuedBytes = value; }
    // Open connections, handshaking ones included; one more is closed at once with a log record.
    int maxConnections() const { return m_maxConnections; }
    void setMaxConnections(int value) { m_maxConnections = value; }

    // Milliseconds a connection has from its accept until its upgrade request has come whole; one
    // that has not by then is closed and its slot given back (what it sends meanwhile does not
    // extend it). A whole request is answered at once. 0: no deadline. Applies to the connections
    // accepted later.
    int handshakeTimeout() const { return m_handshakeTimeoutMs; }
    void setHandshakeTimeout(int ms) { m_handshakeTimeoutMs = std::max(0, ms); }

    // Clients that have gone: the memory their information lines take, all together (beyond it the
    // lines of the clients that left first are dropped, their records stay), and the number of
    // their records (beyond it the records of the clients that left first go, in batches of a
    // 64th of the limit, with clientsRemoved). Each drop batch is logged as a warning.
    qint64 maxDepartedInfoBytes() const { return m_maxDepartedInfoBytes; }
    void setMaxDepartedInfoBytes(qint64 value);
    qsizetype maxDepartedClients() const { return m_maxDepartedClients; }
    void setMaxDepartedClients(qsizetype value);
    qint64 departedInfoBytes() const { return Fclients->departedLineBytes(); }
    qsizetype departedClients() const { return Fclients->departedCount(); }

    // Open connections, handshaking ones included (each holds one connection slot).
    int connectionCount() const { return m_connectionsUsed; }
    // Connections refused at the connection limit or the descriptor share; accept failures (each
    // pauses accepting).
    uint64_t refusedConnections() const { return m_refused; }
    uint64_t acceptErrors() const { return m_acceptErrors; }
    WsListener* listener() const { return m_listener; }
    // Connections closed because their outgoing queue outgrew the limit.
    uint64_t queueClosures() const { return m_queueClosures; }

    // Failures while reporting a failure to the log.
    uint64_t reportFailures() const { return m_reportFailures.load(std::memory_order_relaxed); }

signals:
    // The GUIDs of departed clients whose records are about to be freed, already out of clients;
    // a listener lets go of them.
    void clientsRemoved(const QStringList& guids);
    // The information lines of some departed clients were dropped (their records stay, empty).
    void departedInfoDropped();

private:
    // A socket in its upgrade: its request is whole in the kernel, and it reads exactly that.
    struct Handshaking {
        QTcpSocket* tcp = nullptr;
        SocketGuard* guard = nullptr; // the socket's child; gives the connection slot back
        bool closeOnUpgrade = false; // the server stopped meanwhile
    };
    // A connection made: from its upgrade until its TCP socket has gone.
    struct LiveConnection {
        enum class State {
            Open,
            Closing, // its outgoing queue overflowed; closed, waiting for the socket to go
            Ended, // disconnect raised; waiting for the socket to go
        };
        QWebSocket* socket = nullptr;
        QTcpSocket* tcp = nullptr; // null once gone
        SocketGuard* guard = nullptr; // the TCP socket's child; gives the connection slot back
        QString guid;
        TWSclient* record = nullptr; // once connected; a record stays while its client is connected
        State state = State::Open;
    };

    // Empty when a connection slot is taken (a connection and its descriptor), else why not.
    QString takeSlot();
    void giveSlot();
    void accepted(qintptr descriptor);
    // The first look of the waits accepted in one pass, after the pass.
    void lookAtNewRequests();
    void requestWaitDone(UpgradeRequestWait* wait, UpgradeRequestWait::Outcome outcome);
    void dropWaits();
    // Makes the socket of connection number, whose request of requestBytes is whole in the kernel,
    // and has it upgraded.
    void startUpgrade(int descriptor, quint64 number, qsizetype requestBytes);
    // Takes the connections whose upgrade is done, from inside the upgrade.
    void takeConnections();
    void listenerAcceptFailed(const QString& error, int pauseMs);
    // Raises the disconnect, once per connection.
    void connectionGone(QWebSocket* connection);
    // The connection's TCP socket is being freed: the connection ends (if it has not) and its slot
    // goes back.
    void socketGone(QWebSocket* connection);
    void checkQueue(QWebSocket* connection);
    void serverStartup();
    void serverShutdown();
    void serverBeforeBinding(const QStringList& bindings);
    void serverConnect(QWebSocket* connection);
    void serverDisconnect(QWebSocket* connection, int code);
    void serverMessage(QWebSocket* connection, const QString& text);
    void serverError(QWebSocket* connection, const QString& error);
    void serverException(QWebSocket* connection, const QString& message);
    void serverRefused(const QString& reason);
    void trimDeparted();
    void raise(const TMethod& event, TWSclient* client, const int* code);
    template <class F> void guarded(QWebSocket* connection, F&& body);

    // Does the upgrade of each socket handed to it; the listener and the connections are ours.
    QWebSocketServer* fServer;
    WsListener* m_listener;
    QTimer* m_trim;
    QString FSSLHash;
    QString FHost = defaultHost();
    int Fport = kDefaultPort;
    TWSclientDictionary* Fclients;
    TMethod FonNewClient;
    TMethod FonClientGone;
    qsizetype m_maxInfoBytes = kDefaultMaxInfoBytes;
    qsizetype m_maxInfoLines = kDefaultMaxInfoLines;
    qint64 m_maxQueuedBytes = kDefaultMaxQueuedBytes;
    qint64 m_maxDepartedInfoBytes = kDefaultMaxDepartedInfoBytes;
    qsizetype m_maxDepartedClients = kDefaultMaxDepartedClients;
    int m_handshakeTimeoutMs = kDefaultHandshakeTimeoutMs;
    int m_maxConnections = kDefaultMaxConnections;
    int m_connectionsUsed = 0;
    uint64_t m_refused = 0;
    uint64_t m_acceptErrors = 0;
    // Connections waiting for their whole request, not yet read, by their number (one per accept).
    QHash<quint64, UpgradeRequestWait*> m_waiting;
    quint64 m_accepted = 0;
    QList<quint64> m_firstLooks;
    DeadlineQueue* m_deadlines;
    // Sockets in their upgrade, by the number of their connection.
    QHash<quint64, Handshaking> m_handshaking;
    // Every connection made, until its TCP socket has gone.
    QHash<const QWebSocket*, LiveConnection> m_connections;
    uint64_t m_queueClosures = 0;
    std::atomic<uint64_t> m_reportFailures{0};
};

} // namespace vorn
