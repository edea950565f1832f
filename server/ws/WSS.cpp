#include "WSS.h"

#include "SocketChunks.h"
#include "SocketGuard.h"
#include "WsHandshakeThreads.h"
#include "WsListener.h"

#include "persistence/VornJson.h"

#include "core/DescriptorBudget.h"
#include "core/VornException.h"
#include "logging/LogTest.h"

#include <QHostAddress>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vorn {

// ---- tWSS

namespace {

// Bytes one read from a client may bring in: each pass of the frame reader handles at most this
// much, so what a pass can add to the outgoing queue (pongs) is bounded too. The frame reader
// needs a whole frame in the buffer: room for the largest frame and its header.
constexpr qint64 kReadBufferBytes = tWSS::kMaxMessageSize + 16;
// Time a client closed for its queue has to take the close frame before its socket is cut.
constexpr int kCloseGraceMs = 5000;
constexpr int kListenBacklog = 4096;
// Heap blocks of a connection's socket buffers: a handshake, a greeting or a small message fits
// one; small blocks come from the allocator's per-size caches, where 16 and 32 KiB blocks freed
// between long-lived client records would leave holes that every later large block has to search.
constexpr int kSocketChunkBytes = 512;
// A message at least this large leaves freed blocks that the allocator keeps; once such messages
// stop for kTrimDelayMs, the free memory goes back to the system.
constexpr qsizetype kLargeMessageChars = 64 * 1024;
constexpr int kTrimDelayMs = 250;
// Handshake threads, and WebSocket server objects on each (each one finds the socket of a
// handshake among the connections to it, so a few share the handshakes in flight).
constexpr int kHandshakeThreads = 2;
constexpr int kHandshakersPerThread = 4;

} // namespace

// The open connections: taken on the server's thread before a descriptor is handed on, given
// back on whichever thread frees the socket.
// Shared by value with the listener's thread.
struct ConnectionSlots {
    std::atomic<int> used{0};
    std::atomic<int> most{tWSS::kDefaultMaxConnections};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> acceptErrors{0};

    // Empty when a slot is taken (a connection and its descriptor), else why not.
    QString take()
    {
        const int limit = most.load(std::memory_order_relaxed);
        if (used.load(std::memory_order_acquire) >= limit)
            return QStringLiteral("connection limit of %1 reached").arg(limit);
        if (!DescriptorBudget::process().tryTake(DescriptorBudget::Use::WebSocket))
            return QStringLiteral("the WebSocket share of %1 file descriptors is spent")
                .arg(DescriptorBudget::process().limit(DescriptorBudget::Use::WebSocket));
        used.fetch_add(1, std::memory_order_acq_rel);
        return {};
    }
    void give()
    {
        used.fetch_sub(1, std::memory_order_acq_rel);
        DescriptorBudget::process().give(DescriptorBudget::Use::WebSocket);
    }
};

tWSS::tWSS(QObject* parent)
    : QObject(parent)
    , fServer(new QWebSocketServer(QStringLiteral("VornServerDemo"), QWebSocketServer::NonSecureMode, this))
    , m_connectionSlots(std::make_shared<ConnectionSlots>())
    , m_listener(new WsListener)
    , m_trim(new QTimer(this))
    , Fclients(new TWSclientDictionary(this))
{
    m_trim->setSingleShot(true);
    m_trim->setInterval(kTrimDelayMs);
    connect(m_trim, &QTimer::timeout, this, [] {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
    // The hooks run on a handshake thread, on values only.
    WsHandshakeThreads::Hooks hooks;
    hooks.opening = [pool = m_connectionSlots](QTcpSocket* tcp) {
        setSocketBufferChunk(tcp, kSocketChunkBytes);
        tcp->setReadBufferSize(kReadBufferBytes);
        return new SocketGuard(tcp, [pool] { pool->give(); });
    };
    hooks.handshaken = [](QWebSocket* connection) {
        connection->setMaxAllowedIncomingFrameSize(kMaxMessageSize);
        connection->setMaxAllowedIncomingMessageSize(kMaxMessageSize);
    };
    hooks.released = [pool = m_connectionSlots] { pool->give(); };
    m_handshakes = new WsHandshakeThreads(kHandshakeThreads, kHandshakersPerThread, std::move(hooks), this);
    m_handshakes->setHandshakeTimeout(kDefaultHandshakeTimeoutMs);
    // The listener is ours (accept failures, connection slots); the handshake threads' WebSocket
    // server objects only do the handshakes of the sockets handed to them. It runs on the first
    // handshake thread: a connection is accepted and handshaken there without a hop.
    connect(
        m_listener, &WsListener::accepted, m_listener,
        [pool = m_connectionSlots, handshakes = m_handshakes](qintptr descriptor) {
            if (const QString refusal = pool->take(); !refusal.isEmpty()) {
                pool->refused.fetch_add(1, std::memory_order_acq_rel);
                handshakes->refuse(descriptor, refusal);
            } else {
                handshakes->hand(descriptor);
            }
        },
        Qt::DirectConnection);
    connect(
        m_listener, &WsListener::acceptFailed, m_listener,
        [pool = m_connectionSlots] { pool->acceptErrors.fetch_add(1, std::memory_order_acq_rel); },
        Qt::DirectConnection);
    connect(m_listener, &WsListener::acceptFailed, this, &tWSS::listenerAcceptFailed);
    connect(m_handshakes, &WsHandshakeThreads::refused, this,
        [this](const QString& reason) { guarded(nullptr, [&] { serverRefused(reason); }); });
    connect(m_handshakes, &WsHandshakeThreads::arrived, this, &tWSS::adoptArrived);
    connect(m_handshakes, &WsHandshakeThreads::failed, this,
        [this](const QString& error) { guarded(nullptr, [&] { serverError(nullptr, error); }); });
}

tWSS::~tWSS()
{
    // No event reaches a half-destroyed server; every slot goes back.
    m_listener->close();
    m_listener->disconnect();
    // Stops the threads (freeing the listener, once it lives there) and frees the connections not
    // taken yet.
    delete m_handshakes;
    m_handshakes = nullptr;
    if (!m_listenerHosted)
        delete m_listener;
    for (const LiveConnection& live : std::as_const(m_connections)) {
        live.socket->disconnect(this);
        if (live.tcp) {
            live.tcp->disconnect(this);
            live.guard->release();
            m_connectionSlots->give();
        }
    }
    m_connections.clear();
}

int tWSS::port() const
{
    return m_listener->isListening() ? int(m_listener->port()) : Fport;
}

bool tWSS::Active() const
{
    return m_listener->isListening();
}

void tWSS::setActive(bool value)
{
    if (value == m_listener->isListening())
        return;
    if (!value) {
        m_listener->close();
        // Connections still in their handshake are closed there, or when they arrive here.
        m_handshakes->abortAll();
        QList<QWebSocket*> open;
        for (const LiveConnection& live : std::as_const(m_connections))
            if (live.state == LiveConnection::State::Open)
                open.append(live.socket);
        for (QWebSocket* connection : open)
            connection->close(QWebSocketProtocol::CloseCodeGoingAway);
        guarded(nullptr, [this] { serverShutdown(); });
        return;
    }
    guarded(nullptr, [this] { serverBeforeBinding({QStringLiteral("ws://%1:%2").arg(FHost).arg(Fport)}); });
    // Their descriptors are taken now, not when descriptors may have run out.
    m_handshakes->start();
    if (!m_listenerHosted) {
        m_handshakes->host(m_listener);
        m_listenerHosted = true;
    }
    if (!m_listener->listen(QHostAddress(FHost), quint16(Fport), kListenBacklog)) {
        const QString message
            = QStringLiteral("Cannot listen on %1:%2: %3").arg(FHost).arg(Fport).arg(m_listener->errorString());
        guarded(nullptr, [&] { serverError(nullptr, message); });
        throw Exception(message);
    }
    guarded(nullptr, [this] { serverStartup(); });
}

TWSclient* tWSS::Client(QWebSocket* connection) const
{
    const auto it = m_connections.constFind(connection);
    if (it == m_connections.cend() || it->state == LiveConnection::State::Ended)
        return nullptr;
    return it->record;
}

twsMessage* tWSS::Msg(const QString& text)
{
    auto* msg = new twsMessage;
    vornjtoObject(text, msg);
    return msg;
}

template <class F> void tWSS::guarded(QWebSocket* connection, F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        serverException(connection, exceptionMessage(e));
    } catch (...) {
        serverException(connection, QStringLiteral("unknown exception"));
    }
}

int tWSS::handshakeTimeout() const
{
    return m_handshakes->handshakeTimeout();
}

void tWSS::setHandshakeTimeout(int ms)
{
    m_handshakes->setHandshakeTimeout(ms);
}

// ---- connection slots

// The WebSocket server's share of the process's descriptors: one slot per open TCP connection,
// at most maxConnections of them.
int tWSS::connectionCount() const
{
    return m_connectionSlots->used.load(std::memory_order_acquire);
}

int tWSS::maxConnections() const
{
    return m_connectionSlots->most.load(std::memory_order_relaxed);
}

void tWSS::setMaxConnections(int value)
{
    m_connectionSlots->most.store(value, std::memory_order_relaxed);
}

uint64_t tWSS::refusedConnections() const
{
    return m_connectionSlots->refused.load(std::memory_order_acquire);
}

uint64_t tWSS::acceptErrors() const
{
    return m_connectionSlots->acceptErrors.load(std::memory_order_acquire);
}

// ---- accepting

void tWSS::listenerAcceptFailed(const QString& error, int pauseMs)
{
    guarded(nullptr, [&] {
        serverError(nullptr, QStringLiteral("accept failed: %1; accepting again in %2 ms").arg(error).arg(pauseMs));
    });
}

// ---- connections

void tWSS::adoptArrived()
{
    for (const WsHandshakeThreads::Handshaken& h : m_handshakes->take()) {
        QWebSocket* connection = h.connection;
        QTcpSocket* tcp = h.tcp;
        // Freed with the server object at the latest.
        connection->setParent(this);
        tcp->setParent(this);
        if (h.generation != m_handshakes->generation()) {
            // Handed over before the server stopped: the guard gives the slot back.
            delete connection;
            delete tcp;
            continue;
        }
        m_connections.insert(connection, LiveConnection{connection, tcp, h.guard, h.guid});
        h.guard->setGone([this, connection] { socketGone(connection); });
        connect(connection, &QWebSocket::textMessageReceived, this,
            [this, connection](const QString& text) { guarded(connection, [&] { serverMessage(connection, text); }); });
        connect(connection, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, connection](QAbstractSocket::SocketError error) {
                // A peer that drops its connection is an ordinary disconnect.
                if (error == QAbstractSocket::RemoteHostClosedError)
                    return;
                QString text = connection->errorString();
                if (text.isEmpty() || text == QLatin1String("Unknown error"))
                    text = QString::fromLatin1(QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error));
                guarded(connection, [&] { serverError(connection, text); });
            });
        connect(connection, &QWebSocket::disconnected, this, [this, connection] { connectionGone(connection); });
        // The socket frees itself once disconnected, as the WebSocket server would.
        connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
        connect(tcp, &QTcpSocket::readyRead, this, [this, connection] { checkQueue(connection); });
        guarded(connection, [&] { serverConnect(connection); });
        // A client that left before it came here is gone before any event could say so.
        if (tcp->state() != QAbstractSocket::ConnectedState) {
            connectionGone(connection);
            continue;
        }
        // What came with the handshake is read now.
        if (tcp->bytesAvailable() > 0)
            emit tcp->readyRead();
        checkQueue(connection);
    }
}

// Once per connection, whatever came before.
void tWSS::connectionGone(QWebSocket* connection)
{
    const auto it = m_connections.constFind(connection);
    if (it == m_connections.cend() || it->state == LiveConnection::State::Ended)
        return;
    guarded(connection, [&] { serverDisconnect(connection, int(connection->closeCode())); });
    // The record outlives its connection: it lets go of the connection's guard block now.
    TWSclient* client = Client(connection);
    if (client)
        client->setConnection(nullptr);
    // Found again: a listener may have run the event loop.
    const auto ended = m_connections.find(connection);
    if (ended == m_connections.end() || ended->state == LiveConnection::State::Ended)
        return;
    ended->state = LiveConnection::State::Ended;
    connection->disconnect(this);
    // A socket that closed before it was watched here frees itself now.
    if (ended->tcp && ended->tcp->state() == QAbstractSocket::UnconnectedState)
        ended->tcp->deleteLater();
    if (client) {
        Fclients->depart(ended->guid);
        trimDeparted();
    }
}

void tWSS::socketGone(QWebSocket* connection)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    it->tcp = nullptr;
    connectionGone(connection);
    m_connectionSlots->give();
    m_connections.remove(connection);
    connection->deleteLater();
}

// ---- departed clients

void tWSS::setMaxDepartedInfoBytes(qint64 value)
{
    m_maxDepartedInfoBytes = std::max<qint64>(0, value);
    trimDeparted();
}

void tWSS::setMaxDepartedClients(qsizetype value)
{
    m_maxDepartedClients = std::max<qsizetype>(0, value);
    trimDeparted();
}

// The lines of the clients that left first go until the rest fit; then, past the limit of records,
// the records of the clients that left first go, a 64th of the limit beyond it at once, so that
// the list and its readers are rebuilt once per batch, not once per client.
void tWSS::trimDeparted()
{
    if (Fclients->departedLineBytes() > m_maxDepartedInfoBytes) {
        const TWSclientDictionary::Dropped dropped = Fclients->dropDepartedLines(m_maxDepartedInfoBytes);
        if (dropped.clients > 0) {
            guarded(nullptr, [&] {
                ostel(this)->Send(QStringLiteral("ServerTrim"),
                    QVariant(QStringLiteral("information lines of %1 departed clients dropped (%2 bytes); departed "
                                            "clients keep at most %3 bytes of lines")
                                 .arg(dropped.clients)
                                 .arg(dropped.bytes)
                                 .arg(m_maxDepartedInfoBytes)),
                    vornWarn);
            });
        }
    }
    const qsizetype departed = Fclients->departedCount();
    if (departed <= m_maxDepartedClients)
        return;
    const TWSclientDictionary::Removed removed
        = Fclients->removeDeparted(departed - m_maxDepartedClients + m_maxDepartedClients / 64);
    guarded(nullptr, [&] { emit clientsRemoved(removed.guids); });
    guarded(nullptr, [&] {
        ostel(this)->Send(QStringLiteral("ServerTrim"),
            QVariant(QStringLiteral("records of %1 departed clients removed; at most %2 departed clients are listed")
                         .arg(removed.guids.size())
                         .arg(m_maxDepartedClients)),
            vornWarn);
    });
}

// A client whose outgoing queue outgrew the limit (one that sends pings and never reads) gets
// the close frame behind what is queued; its input is discarded from then on, so nothing is
// added; its socket is cut when the queue does not drain in time.
void tWSS::checkQueue(QWebSocket* connection)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end() || it->state != LiveConnection::State::Open
        || connection->bytesToWrite() <= m_maxQueuedBytes)
        return;
    it->state = LiveConnection::State::Closing;
    ++m_queueClosures;
    const qint64 queued = connection->bytesToWrite();
    const QString guid = it->guid;
    const QPointer<QTcpSocket> socket = it->tcp; // the entry may go while closing
    guarded(connection, [&] {
        ostel(this)->Send(QStringLiteral("ServerClose"),
            QVariant(QStringLiteral("%1: outgoing queue of %2 bytes is over the limit of %3 bytes; closed with %4")
                         .arg(guid)
                         .arg(queued)
                         .arg(m_maxQueuedBytes)
                         .arg(kQueueFullCloseCode)),
            vornWarn);
    });
    connection->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("outgoing queue full"));
    if (QTcpSocket* tcp = socket.data()) {
        QObject::disconnect(tcp, &QTcpSocket::readyRead, nullptr, nullptr);
        auto discard = [tcp] {
            if (tcp->isOpen())
                tcp->skip(tcp->bytesAvailable());
        };
        connect(tcp, &QTcpSocket::readyRead, tcp, discard);
        discard();
        QTimer::singleShot(kCloseGraceMs, tcp, [tcp] { tcp->abort(); });
    } else {
        QTimer::singleShot(kCloseGraceMs, connection, [connection] { connection->abort(); });
    }
}

// ---- event handlers

void tWSS::serverStartup()
{
    ostel(this)->Send(QVariant(QStringLiteral("ServerStartup")), vornNormal);
}

void tWSS::serverShutdown()
{
    ostel(this)->Send(QVariant(QStringLiteral("ServerShutdown")), vornNormal);
}

void tWSS::serverBeforeBinding(const QStringList& bindings)
{
    TStringList list;
    list.setItems(bindings);
    ostel(this)->Send(QStringLiteral("ServerBeforeBinding"), &list);
}

void tWSS::serverConnect(QWebSocket* connection)
{
    LiveConnection& live = m_connections[connection];
    const QString guid = live.guid;
    TWSclient* client = Fclients->rejoin(guid);
    const bool added = !client;
    if (added) {
        auto made = std::make_unique<TWSclient>();
        made->setGuid(guid);
        made->setServer(FHost);
        made->setConnection(connection);
        if (!Fclients->add(made.get()))
            throw Exception(QStringLiteral("%1 cannot be listed").arg(guid));
        client = made.release();
    }
    live.record = client;
    if (added)
        raise(FonNewClient, client, nullptr);
    client->SendGuid();
    ostel(this)->Send(QStringLiteral("ServerConnect"), QVariant(guid), vornNormal);
}

void tWSS::serverDisconnect(QWebSocket* connection, int code)
{
    if (TWSclient* client = Client(connection))
        raise(FonClientGone, client, &code);
}

void tWSS::serverMessage(QWebSocket* connection, const QString& text)
{
    if (text.size() >= kLargeMessageChars)
        m_trim->start();
    ostel(this)->Send(QVariant(QStringLiteral("ServerMessage")), vornNormal);
    TWSclient* client = Client(connection);
    if (!client)
        return;
    std::unique_ptr<twsMessage> msg(Msg(text));
    if (msg->Kind() != QLatin1String(twsMessage::mkinit))
        return;
    const TWSclient::InfoAdded added = client->addInfo(msg->DataString(), m_maxInfoBytes, m_maxInfoLines);
    ostel(this)->Send(QStringLiteral("mkInit"), QVariant(added.text), vornNormal);
    if (added.refused > 0)
        ostel(this)->Send(QStringLiteral("mkInit refused"),
            QVariant(QStringLiteral("%1: %2 information lines refused; a client keeps at most %3 lines and %4 bytes")
                         .arg(client->Guid())
                         .arg(added.refused)
                         .arg(m_maxInfoLines)
                         .arg(m_maxInfoBytes)),
            vornWarn);
}

void tWSS::serverError(QWebSocket*, const QString& error)
{
    ostel(this)->Send(QStringLiteral("ServerError"), QVariant(error), vornNormal);
}

void tWSS::serverRefused(const QString& reason)
{
    ostel(this)->Send(QStringLiteral("ServerRefused"), QVariant(reason), vornWarn);
}

void tWSS::serverException(QWebSocket*, const QString& message)
{
    try {
        ostel(this)->Send(QStringLiteral("ServerException"), QVariant(message), vornNormal);
    } catch (...) {
        m_reportFailures.fetch_add(1, std::memory_order_relaxed);
    }
}

void tWSS::raise(const TMethod& event, TWSclient* client, const int* code)
{
    if (!event.assigned())
        return;
    // A listener that fails does not keep the client from being served.
    guarded(client->Connection(), [&] {
        if (code)
            event.code.invoke(event.data, Qt::DirectConnection, Q_ARG(vorn::TWSclient*, client), Q_ARG(int, *code));
        else
            event.code.invoke(event.data, Qt::DirectConnection, Q_ARG(vorn::TWSclient*, client));
    });
}

} // namespace vorn
