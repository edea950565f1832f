#include "WSS.h"

#include "HandshakeSocket.h"
#include "SocketChunks.h"
#include "SocketGuard.h"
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
#include <QUuid>
#include <QWebSocketCorsAuthenticator>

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

} // namespace

tWSS::tWSS(QObject* parent)
    : QObject(parent)
    , fServer(new QWebSocketServer(QStringLiteral("VornServerDemo"), QWebSocketServer::NonSecureMode, this))
    , m_listener(new WsListener(this))
    , m_trim(new QTimer(this))
    , Fclients(new TWSclientDictionary(this))
    , m_deadlines(new DeadlineQueue([this](quint64 number) {
        if (UpgradeRequestWait* wait = m_waiting.value(number))
            wait->expire();
    }, this))
{
    m_trim->setSingleShot(true);
    m_trim->setInterval(kTrimDelayMs);
    connect(m_trim, &QTimer::timeout, this, [] {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
    // The deadline is ours: it aborts, where the server's own would wait for a polite close.
    fServer->setHandshakeTimeout(-1);
    connect(fServer, &QWebSocketServer::newConnection, this, &tWSS::takeConnections);
    // Authentication is not switched on: every origin is let in.
    connect(fServer, &QWebSocketServer::originAuthenticationRequired, this,
        [](QWebSocketCorsAuthenticator* authenticator) { authenticator->setAllowed(true); });
    connect(fServer, &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode) {
        guarded(nullptr, [this] { serverError(nullptr, fServer->errorString()); });
    });
    connect(m_listener, &WsListener::accepted, this, &tWSS::accepted);
    connect(m_listener, &WsListener::acceptFailed, this, &tWSS::listenerAcceptFailed);
}

tWSS::~tWSS()
{
    // No event reaches a half-destroyed server; every slot goes back. The sockets themselves go
    // with this object's children.
    m_listener->close();
    dropWaits();
    for (const Handshaking& h : std::as_const(m_handshaking)) {
        h.tcp->disconnect(this);
        h.guard->release();
        giveSlot();
    }
    m_handshaking.clear();
    for (const LiveConnection& live : std::as_const(m_connections)) {
        live.socket->disconnect(this);
        if (live.tcp) {
            live.tcp->disconnect(this);
            live.guard->release();
            giveSlot();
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
        dropWaits();
        // Their requests are whole in the kernel: each is answered or refused within a pass of the
        // event loop, and closed then.
        for (Handshaking& h : m_handshaking)
            h.closeOnUpgrade = true;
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

// ---- connection slots

// The WebSocket server's share of the process's descriptors: one slot per open TCP connection,
// at most maxConnections of them.
QString tWSS::takeSlot()
{
    if (m_connectionsUsed >= m_maxConnections)
        return QStringLiteral("connection limit of %1 reached").arg(m_maxConnections);
    if (!DescriptorBudget::process().tryTake(DescriptorBudget::Use::WebSocket))
        return QStringLiteral("the WebSocket share of %1 file descriptors is spent")
            .arg(DescriptorBudget::process().limit(DescriptorBudget::Use::WebSocket));
    ++m_connectionsUsed;
    return {};
}

void tWSS::giveSlot()
{
    --m_connectionsUsed;
    DescriptorBudget::process().give(DescriptorBudget::Use::WebSocket);
}

// ---- accepting and handshakes

void tWSS::accepted(qintptr descriptor)
{
    if (const QString refusal = takeSlot(); !refusal.isEmpty()) {
        ::close(int(descriptor));
        ++m_refused;
        guarded(nullptr, [&] { serverRefused(refusal); });
        return;
    }
    const quint64 number = ++m_accepted;
    m_waiting.insert(number, new UpgradeRequestWait(int(descriptor), number, kMaxHandshakeBytes,
        [this](UpgradeRequestWait* done, UpgradeRequestWait::Outcome outcome) { requestWaitDone(done, outcome); },
        this));
    // The deadline runs from here: what the client sends does not move it.
    if (m_handshakeTimeoutMs > 0)
        m_deadlines->add(number, m_handshakeTimeoutMs);
    // It looks once the accepts of this pass are done: by then its request has often come, and it
    // needs no notifier.
    if (m_firstLooks.isEmpty())
        QMetaObject::invokeMethod(this, &tWSS::lookAtNewRequests, Qt::QueuedConnection);
    m_firstLooks.append(number);
}

void tWSS::lookAtNewRequests()
{
    const QList<quint64> numbers = std::exchange(m_firstLooks, {});
    for (const quint64 number : numbers)
        if (UpgradeRequestWait* wait = m_waiting.value(number))
            wait->start();
}

// Closes the connections that wait for their request, each giving its slot back.
void tWSS::dropWaits()
{
    for (UpgradeRequestWait* wait : std::as_const(m_waiting)) {
        delete wait;
        giveSlot();
    }
    m_waiting.clear();
    m_firstLooks.clear();
    m_deadlines->clear();
}

void tWSS::requestWaitDone(UpgradeRequestWait* wait, UpgradeRequestWait::Outcome outcome)
{
    m_waiting.remove(wait->number());
    m_deadlines->remove(wait->number());
    wait->deleteLater();
    using Outcome = UpgradeRequestWait::Outcome;
    if (outcome == Outcome::Whole) {
        const qsizetype requestBytes = wait->requestBytes();
        startUpgrade(wait->takeDescriptor(), wait->number(), requestBytes);
        return;
    }
    giveSlot();
    if (outcome == Outcome::TooLong)
        guarded(nullptr, [this] {
            serverRefused(QStringLiteral("an upgrade request longer than %1 bytes").arg(kMaxHandshakeBytes));
        });
}

void tWSS::startUpgrade(int descriptor, quint64 number, qsizetype requestBytes)
{
    auto* tcp = new HandshakeSocket(number, this);
    // The slot goes back with the socket, however it goes.
    auto* guard = new SocketGuard(tcp, [this] { giveSlot(); });
    setSocketBufferChunk(tcp, kSocketChunkBytes);
    // The server's upgrade reads the request and nothing after it: what follows waits in the
    // kernel, to be read once the connection is in place.
    tcp->setReadBufferSize(requestBytes);
    if (!tcp->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete tcp;
        return;
    }
    tcp->showNumber();
    m_handshaking.insert(number, Handshaking{tcp, guard});
    guard->setGone([this, number] {
        m_handshaking.remove(number);
        giveSlot();
    });
    connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
    fServer->handleConnection(tcp);
}

// Runs inside the server's upgrade of a socket, once per connection made: everything of the
// connection is in place before its socket is read again.
void tWSS::takeConnections()
{
    while (QWebSocket* connection = fServer->nextPendingConnection()) {
        connection->setParent(this);
        const auto it = m_handshaking.constFind(HandshakeSocket::numberOf(*connection));
        if (it == m_handshaking.cend() || it->closeOnUpgrade) {
            // Its socket closed before the answer went out (closing forgets the number), or the
            // server stopped meanwhile.
            connection->abort();
            connection->deleteLater();
            continue;
        }
        const Handshaking h = *it;
        m_handshaking.erase(it);
        QTcpSocket* tcp = h.tcp;
        // The server hears of the socket no more: each of its reads of a request looks for the
        // sender among the sockets connected to it, so it keeps only those in their upgrade.
        QObject::disconnect(tcp, nullptr, fServer, nullptr);
        tcp->setReadBufferSize(kReadBufferBytes);
        connection->setMaxAllowedIncomingFrameSize(kMaxMessageSize);
        connection->setMaxAllowedIncomingMessageSize(kMaxMessageSize);
        const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_connections.insert(connection, LiveConnection{connection, tcp, h.guard, guid});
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
        connect(tcp, &QTcpSocket::readyRead, this, [this, connection] { checkQueue(connection); });
        guarded(connection, [&] { serverConnect(connection); });
        // A client that left during its upgrade is gone before any event could say so.
        if (tcp->state() != QAbstractSocket::ConnectedState) {
            connectionGone(connection);
            continue;
        }
        // Whatever the socket holds past the request is read now, with the handlers in place.
        if (tcp->bytesAvailable() > 0)
            emit tcp->readyRead();
    }
}

void tWSS::listenerAcceptFailed(const QString& error, int pauseMs)
{
    ++m_acceptErrors;
    guarded(nullptr, [&] {
        serverError(nullptr, QStringLiteral("accept failed: %1; accepting again in %2 ms").arg(error).arg(pauseMs));
    });
}

// ---- connections

// Once per connection, whatever came before.
void tWSS::connectionGone(QWebSocket* connection)
{
    const auto it = m_connections.constFind(connection);
    if (it == m_connections.cend() || it->state == LiveConnection::State::Ended)
        return;
    guarded(connection, [&] { serverDisconnect(connection, int(connection->closeCode())); });
    // The record outlives its connection: it lets go of the connection now.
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
    giveSlot();
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    it->tcp = nullptr;
    connectionGone(connection);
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
        guarded(nullptr, [&] { emit departedInfoDropped(); });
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
    auto made = std::make_unique<TWSclient>();
    made->setGuid(guid);
    made->setServer(FHost);
    made->setConnection(connection);
    if (!Fclients->add(made.get()))
        throw Exception(QStringLiteral("%1 cannot be listed").arg(guid));
    TWSclient* client = made.release();
    live.record = client;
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
