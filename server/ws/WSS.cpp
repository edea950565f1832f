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
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>
#include <functional>
#include <limits>

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vorn {

// ---- TWSclient

struct TWSclient::Parts {
    QPointer<QWebSocket> connection;
    QObject* data = nullptr;
    // The lines as one UTF-8 text and the end of each.
    QByteArray text;
    QList<quint32> ends;
    qint64 refused = 0;
    TStringList* list = nullptr; // a child of the record
    bool listMade = false;       // list holds every line
};

namespace {

// Bytes of a packed block of count lines whose text ends at textBytes.
qsizetype packedSize(qsizetype count, qsizetype textBytes)
{
    return (1 + count) * qsizetype(sizeof(quint32)) + textBytes;
}

} // namespace

TWSclient::TWSclient(QObject* parent) : QObject(parent)
{
}

TWSclient::~TWSclient() = default;

TWSclient::Parts& TWSclient::parts() const
{
    if (!m_parts)
        m_parts = std::make_unique<Parts>();
    return *m_parts;
}

QObject* TWSclient::data() const
{
    return m_parts ? m_parts->data : nullptr;
}

void TWSclient::setdata(QObject* value)
{
    if (value || m_parts)
        parts().data = value;
}

QWebSocket* TWSclient::Connection() const
{
    return m_parts ? m_parts->connection.data() : nullptr;
}

void TWSclient::setConnection(QWebSocket* value)
{
    if (value || m_parts)
        parts().connection = value;
}

qsizetype TWSclient::infoCount() const
{
    if (m_packed)
        return m_packed[0];
    return m_parts ? m_parts->ends.size() : 0;
}

QString TWSclient::infoLine(qsizetype i) const
{
    const qsizetype count = infoCount();
    if (i < 0 || i >= count)
        return {};
    if (m_packed) {
        const char* text = reinterpret_cast<const char*>(m_packed.get() + 1 + count);
        const qsizetype start = i ? m_packed[i] : 0;
        return QString::fromUtf8(text + start, m_packed[i + 1] - start);
    }
    const qsizetype start = i ? m_parts->ends[i - 1] : 0;
    return QString::fromUtf8(m_parts->text.constData() + start, m_parts->ends[i] - start);
}

qsizetype TWSclient::infoBytes() const
{
    if (m_packed)
        return m_packed[m_packed[0]];
    return m_parts ? m_parts->text.size() : 0;
}

qsizetype TWSclient::infoHeldBytes() const
{
    if (m_packed)
        return packedSize(infoCount(), infoBytes());
    return m_parts ? m_parts->text.capacity() + m_parts->ends.capacity() * qsizetype(sizeof(quint32)) : 0;
}

qint64 TWSclient::droppedInfoLines() const
{
    return m_parts ? m_parts->refused : 0;
}

TStringList* TWSclient::info() const
{
    Parts& p = parts();
    if (!p.list)
        p.list = new TStringList(const_cast<TWSclient*>(this));
    if (!p.listMade) {
        const qsizetype count = infoCount();
        QStringList items;
        items.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            items.append(infoLine(i));
        p.list->setItems(items);
        p.listMade = true;
    }
    return p.list;
}

void TWSclient::dropInfo()
{
    m_packed.reset();
    if (!m_parts)
        return;
    m_parts->text = QByteArray();
    m_parts->ends = QList<quint32>();
    if (m_parts->list)
        m_parts->list->clear();
    m_parts->listMade = true;
    releaseParts();
}

void TWSclient::settleInfo()
{
    if (!m_parts)
        return;
    Parts& p = *m_parts;
    if (!p.ends.isEmpty()) {
        const qsizetype count = p.ends.size();
        const qsizetype words = (packedSize(count, p.text.size()) + qsizetype(sizeof(quint32)) - 1) / qsizetype(sizeof(quint32));
        m_packed.reset(new quint32[size_t(words)]);
        m_packed[0] = quint32(count);
        std::memcpy(m_packed.get() + 1, p.ends.constData(), size_t(count) * sizeof(quint32));
        std::memcpy(m_packed.get() + 1 + count, p.text.constData(), size_t(p.text.size()));
    }
    p.text = QByteArray();
    p.ends = QList<quint32>();
    if (p.list && p.listMade) {
        p.list->setItems({});
        p.listMade = false;
    }
    releaseParts();
}

// Lines to add to: the block of a client that has gone goes back into its parts.
void TWSclient::unpackInfo()
{
    if (!m_packed)
        return;
    Parts& p = parts();
    const qsizetype count = infoCount();
    p.ends = QList<quint32>(m_packed.get() + 1, m_packed.get() + 1 + count);
    p.text = QByteArray(reinterpret_cast<const char*>(m_packed.get() + 1 + count), infoBytes());
    m_packed.reset();
}

void TWSclient::releaseParts()
{
    const Parts& p = *m_parts;
    if (!p.connection && !p.data && !p.refused && !p.list && p.text.isEmpty() && p.ends.isEmpty())
        m_parts.reset();
}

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
    if (QWebSocket* connection = Connection())
        connection->sendTextMessage(text);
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
    unpackInfo();
    Parts& lines = parts();
    auto take = [&](QStringView line) {
        const qsizetype bytes = utf8Size(line);
        if (lines.ends.size() < maxLines && lines.text.size() + bytes <= maxBytes
            && lines.text.size() + bytes <= qsizetype(std::numeric_limits<quint32>::max())) {
            lines.text += line.toUtf8();
            lines.ends.append(quint32(lines.text.size()));
            if (lines.listMade)
                lines.list->add(line.toString());
            added.text += line;
            added.text += QLatin1String("\r\n");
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
    lines.refused += added.refused;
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
    , Fclients(new TGenericObjectDictionary(this))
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
    if (client)
        clientDeparted(client);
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

void tWSS::clientDeparted(TWSclient* client)
{
    client->settleInfo();
    m_departed.push_back(client);
    m_departedInfoBytes += client->infoHeldBytes();
    trimDeparted();
}

void tWSS::clientReturned(TWSclient* client)
{
    const auto it = std::find(m_departed.begin(), m_departed.end(), client);
    if (it == m_departed.end())
        return;
    if (size_t(it - m_departed.begin()) < m_departedLines)
        --m_departedLines;
    m_departedInfoBytes -= client->infoHeldBytes();
    m_departed.erase(it);
}

// The lines of the clients that left first go until the rest fit; then, past the limit of records,
// the records of the clients that left first go, a 64th of the limit beyond it at once, so that
// the list and its readers are rebuilt once per batch, not once per client.
void tWSS::trimDeparted()
{
    if (m_departedInfoBytes > m_maxDepartedInfoBytes) {
        qsizetype clients = 0;
        qint64 bytes = 0;
        while (m_departedInfoBytes > m_maxDepartedInfoBytes && m_departedLines < m_departed.size()) {
            TWSclient* client = m_departed[m_departedLines++];
            if (const qsizetype held = client->infoHeldBytes()) {
                client->dropInfo();
                m_departedInfoBytes -= held;
                bytes += held;
                ++clients;
            }
        }
        if (clients > 0) {
            guarded(nullptr, [&] {
                ostel(this)->Send(QStringLiteral("ServerTrim"),
                    QVariant(QStringLiteral("information lines of %1 departed clients dropped (%2 bytes); departed "
                                            "clients keep at most %3 bytes of lines")
                                 .arg(clients)
                                 .arg(bytes)
                                 .arg(m_maxDepartedInfoBytes)),
                    vornWarn);
            });
        }
    }
    if (qsizetype(m_departed.size()) <= m_maxDepartedClients)
        return;
    const size_t drop = std::min(m_departed.size(), m_departed.size() - size_t(m_maxDepartedClients)
                                                        + size_t(m_maxDepartedClients / 64));
    QSet<const QObject*> goneSet;
    goneSet.reserve(qsizetype(drop));
    for (size_t i = 0; i < drop; ++i) {
        TWSclient* client = m_departed[i];
        goneSet.insert(client);
        m_departedInfoBytes -= client->infoHeldBytes();
    }
    m_departed.erase(m_departed.begin(), m_departed.begin() + qsizetype(drop));
    m_departedLines = m_departedLines > drop ? m_departedLines - drop : 0;
    m_departed.shrink_to_fit();
    QList<TWSclient*> gone;
    gone.reserve(qsizetype(drop));
    for (QObject* record : Fclients->takeValues(goneSet))
        gone.append(static_cast<TWSclient*>(record));
    guarded(nullptr, [&] { emit clientsRemoved(gone); });
    qDeleteAll(gone);
    guarded(nullptr, [&] {
        ostel(this)->Send(QStringLiteral("ServerTrim"),
            QVariant(QStringLiteral("records of %1 departed clients removed; at most %2 departed clients are listed")
                         .arg(gone.size())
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
    const QString guid = m_connections.value(connection).guid;
    auto* client = static_cast<TWSclient*>(Fclients->value(guid));
    if (!client) {
        client = new TWSclient;
        client->setGuid(guid);
        client->setServer(FHost);
        client->setConnection(connection);
        Fclients->addOrSetValue(guid, client);
        raise(FonNewClient, client, nullptr);
    } else {
        clientReturned(client);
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
