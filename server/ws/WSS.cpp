#include "WSS.h"

#include "SocketChunks.h"
#include "WsListener.h"

#include "persistence/VornJson.h"

#include "core/DescriptorBudget.h"
#include "core/VornException.h"
#include "logging/LogTest.h"

#include <QHostAddress>
#include <QMetaEnum>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <functional>

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QWebSocketCorsAuthenticator>

namespace vorn {

// ---- TWSclient

TWSclient::TWSclient(QObject* parent) : QObject(parent)
{
}

TStringList* TWSclient::info() const
{
    if (!Finfo)
        Finfo = new TStringList(const_cast<TWSclient*>(this));
    return Finfo;
}

TWSclient::~TWSclient() = default;

twsMessage* TWSclient::NewMsg()
{
    auto* msg = new twsMessage;
    msg->setGuid(FGuid);
    return msg;
}

void TWSclient::SendGuid()
{
    std::unique_ptr<twsMessage> msg(NewMsg());
    msg->setKind(QLatin1String(twsMessage::mkGuid));
    msg->setDataString(FGuid);
    const QString text = vornj(msg.get());
    if (FConnection)
        FConnection->sendTextMessage(text);
}

void TWSclient::Send(const QString&, QObject*, const QString&)
{
}
void TWSclient::SendFN(const QString&, QObject*)
{
}
void TWSclient::SendFNWait(const QString&, QObject*)
{
}
void TWSclient::SendWait(const QString&, QObject*, const QString&)
{
}

namespace {

// Bytes of text in UTF-8.
qsizetype utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

TWSclient::InfoAdded TWSclient::addInfo(QStringView text, qsizetype maxBytes, qsizetype maxLines)
{
    // Lines end at CR LF, LF or CR; a last line without an end counts too.
    InfoAdded added;
    auto take = [&](QStringView line) {
        const qsizetype bytes = utf8Size(line);
        if (info()->count() < maxLines && m_infoBytes + bytes <= maxBytes) {
            Finfo->add(line.toString());
            m_infoBytes += bytes;
            ++added.kept;
        } else {
            ++added.refused;
        }
    };
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            take(text.sliced(start, i - start));
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < n)
        take(text.sliced(start));
    m_droppedInfoLines += added.refused;
    return added;
}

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

// A child of a TCP socket that tells when the socket is gone. Signals cannot: the WebSocket
// connection cuts every connection of its socket when it is destroyed.
class SocketGuard : public QObject {
public:
    SocketGuard(QObject* socket, std::function<void()> gone) : QObject(socket), m_gone(std::move(gone)) { }
    ~SocketGuard() override
    {
        if (m_gone)
            m_gone();
    }
    void release() { m_gone = nullptr; }

private:
    std::function<void()> m_gone;
};

tWSS::tWSS(QObject* parent)
    : QObject(parent)
    , fServer(new QWebSocketServer(QStringLiteral("VornServerDemo"), QWebSocketServer::NonSecureMode, this))
    , m_listener(new WsListener(this))
    , m_trim(new QTimer(this))
    , Fclients(new TGenericObjectDictionary(this))
{
    m_trim->setSingleShot(true);
    m_trim->setInterval(kTrimDelayMs);
    connect(m_trim, &QTimer::timeout, this, [] {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    });
    // The listener is ours (accept failures, connection slots, read buffers); the WebSocket
    // server only does the handshakes of the sockets handed to it.
    connect(m_listener, &WsListener::accepted, this, &tWSS::listenerAccepted);
    connect(m_listener, &WsListener::acceptFailed, this, &tWSS::listenerAcceptFailed);
    // Handshakes are shared among a few WebSocket server objects: each one finds the socket of a
    // handshake by walking the list of the sockets it is handling.
    m_handshakers.append(fServer);
    while (m_handshakers.size() < kHandshakers)
        m_handshakers.append(new QWebSocketServer(fServer->serverName(), QWebSocketServer::NonSecureMode, this));
    for (QWebSocketServer* handshaker : std::as_const(m_handshakers)) {
        connect(handshaker, &QWebSocketServer::newConnection, this, &tWSS::serverNewConnection);
        // Authentication is not switched on: every origin is let in.
        connect(handshaker, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator* authenticator) { authenticator->setAllowed(true); });
        connect(handshaker, &QWebSocketServer::serverError, this, [this, handshaker](QWebSocketProtocol::CloseCode) {
            guarded(nullptr, [this, handshaker] { serverError(nullptr, handshaker->errorString()); });
        });
    }
}

tWSS::~tWSS()
{
    // No event reaches a half-destroyed server; every slot goes back.
    for (QWebSocketServer* handshaker : std::as_const(m_handshakers))
        handshaker->disconnect(this);
    m_listener->disconnect(this);
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        const_cast<QWebSocket*>(it.key())->disconnect(this);
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it) {
        it.key()->disconnect(this);
        it.value()->release();
        giveConnectionSlot();
    }
    m_held.clear();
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
        const QList<const QWebSocket*> live = m_live.keys();
        for (const QWebSocket* connection : live)
            const_cast<QWebSocket*>(connection)->close(QWebSocketProtocol::CloseCodeGoingAway);
        const QList<QTcpSocket*> handshaking = m_handshaking.values();
        for (QTcpSocket* tcp : handshaking)
            tcp->abort();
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
    const auto it = m_live.constFind(connection);
    if (it == m_live.cend())
        return nullptr;
    return static_cast<TWSclient*>(Fclients->value(it->guid));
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
QString tWSS::takeConnectionSlot()
{
    if (m_slots >= m_maxConnections)
        return QStringLiteral("connection limit of %1 reached").arg(m_maxConnections);
    if (!DescriptorBudget::process().tryTake(DescriptorBudget::Use::WebSocket))
        return QStringLiteral("the WebSocket share of %1 file descriptors is spent")
            .arg(DescriptorBudget::process().limit(DescriptorBudget::Use::WebSocket));
    ++m_slots;
    return {};
}

void tWSS::giveConnectionSlot()
{
    --m_slots;
    DescriptorBudget::process().give(DescriptorBudget::Use::WebSocket);
}

// ---- accepting

void tWSS::listenerAccepted(qintptr descriptor)
{
    if (const QString refusal = takeConnectionSlot(); !refusal.isEmpty()) {
        ++m_refused;
        ::close(int(descriptor));
        guarded(nullptr, [this, refusal] { serverRefused(refusal); });
        return;
    }
    auto* tcp = new QTcpSocket(this);
    setSocketBufferChunk(tcp, kSocketChunkBytes);
    if (!tcp->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete tcp;
        giveConnectionSlot();
        return;
    }
    tcp->setReadBufferSize(kReadBufferBytes);
    const PeerKey key{tcp->peerAddress(), tcp->peerPort()};
    m_handshaking.insert(key, tcp);
    m_held.insert(tcp, new SocketGuard(tcp, [this, tcp, key] {
        if (m_handshaking.value(key) == tcp)
            m_handshaking.remove(key);
        m_byTcp.remove(tcp);
        if (m_held.remove(tcp))
            giveConnectionSlot();
    }));
    // Runs before the frame reader's pass: sees what the previous passes queued.
    connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] {
        if (QWebSocket* connection = m_byTcp.value(tcp))
            checkQueue(connection);
    });
    m_handshakers[m_nextHandshaker]->handleConnection(tcp);
    m_nextHandshaker = (m_nextHandshaker + 1) % m_handshakers.size();
}

void tWSS::listenerAcceptFailed(const QString& error, int pauseMs)
{
    ++m_acceptErrors;
    guarded(nullptr, [&] {
        serverError(nullptr, QStringLiteral("accept failed: %1; accepting again in %2 ms").arg(error).arg(pauseMs));
    });
}

// ---- connections

void tWSS::serverNewConnection()
{
    for (QWebSocketServer* handshaker : std::as_const(m_handshakers))
        takeConnections(handshaker);
}

void tWSS::takeConnections(QWebSocketServer* handshaker)
{
    while (QWebSocket* connection = handshaker->nextPendingConnection()) {
        // Freed with the server object at the latest.
        connection->setParent(this);
        connection->setMaxAllowedIncomingFrameSize(kMaxMessageSize);
        connection->setMaxAllowedIncomingMessageSize(kMaxMessageSize);
        Live live;
        live.guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (QTcpSocket* tcp = m_handshaking.take(PeerKey{connection->peerAddress(), connection->peerPort()})) {
            live.tcp = tcp;
            m_byTcp.insert(tcp, connection);
            // The handshake is done: the WebSocket server lets go of the socket, and the socket
            // frees itself once disconnected, as the server would. Left to the server, every later
            // handshake would walk a list as long as the live connections to find its socket.
            QObject::disconnect(tcp, nullptr, handshaker, nullptr);
            connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
        }
        m_live.insert(connection, live);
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
        guarded(connection, [&] { serverConnect(connection); });
        // A client that left during its handshake is gone before any event could say so.
        if (connection->state() == QAbstractSocket::UnconnectedState)
            connectionGone(connection);
        else
            checkQueue(connection);
    }
}

// Once per connection, whatever came before.
void tWSS::connectionGone(QWebSocket* connection)
{
    const auto it = m_live.find(connection);
    if (it == m_live.end())
        return;
    guarded(connection, [&] { serverDisconnect(connection, int(connection->closeCode())); });
    // The record outlives its connection: it lets go of the connection's guard block now.
    if (TWSclient* client = Client(connection))
        client->setConnection(nullptr);
    if (it->tcp)
        m_byTcp.remove(it->tcp.data());
    m_live.erase(it);
    connection->disconnect(this);
    connection->deleteLater();
}

// A client whose outgoing queue outgrew the limit (one that sends pings and never reads) gets
// the close frame behind what is queued; its input is discarded from then on, so nothing is
// added; its socket is cut when the queue does not drain in time.
void tWSS::checkQueue(QWebSocket* connection)
{
    const auto it = m_live.find(connection);
    if (it == m_live.end() || it->closing || connection->bytesToWrite() <= m_maxQueuedBytes)
        return;
    it->closing = true;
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
    const QString guid = m_live.value(connection).guid;
    auto* client = static_cast<TWSclient*>(Fclients->value(guid));
    if (!client) {
        client = new TWSclient;
        client->setGuid(guid);
        client->setServer(FHost);
        client->setConnection(connection);
        Fclients->addOrSetValue(guid, client);
        raise(FonNewClient, client, nullptr);
    }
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
    const qsizetype before = client->info()->count();
    const TWSclient::InfoAdded added = client->addInfo(msg->DataString(), m_maxInfoBytes, m_maxInfoLines);
    QString kept;
    const QStringList& lines = client->info()->items();
    for (qsizetype i = before; i < before + added.kept; ++i)
        kept += lines[i] + QStringLiteral("\r\n");
    ostel(this)->Send(QStringLiteral("mkInit"), QVariant(kept), vornNormal);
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
