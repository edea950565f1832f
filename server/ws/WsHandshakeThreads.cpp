#include "WsHandshakeThreads.h"

#include "SocketGuard.h"

#include "core/EpollEventDispatcher.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <QtCore/private/qeventdispatcher_unix_p.h>

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

// A peer's address and port: how a connection made by a WebSocket server finds its socket.
struct PeerKey {
    QHostAddress address;
    quint16 port = 0;
    friend bool operator==(const PeerKey& a, const PeerKey& b) { return a.port == b.port && a.address == b.address; }
    friend size_t qHash(const PeerKey& key, size_t seed = 0) noexcept { return qHashMulti(seed, key.address, key.port); }
};

// A descriptor handed to a handshake thread.
struct Posted {
    intptr_t descriptor = -1;
    uint64_t generation = 0;
    int timeoutMs = 0;
};

} // namespace

// The handshakes of one thread, shared among a few WebSocket server objects (each one finds the
// socket of a handshake among the connections to it). Lives on its thread.
class WsHandshaker : public QObject {
public:
    WsHandshaker(WsHandshakeThreads* owner, int servers, const QString& serverName) : m_owner(owner)
    {
        for (int i = 0; i < servers; ++i) {
            auto* server = new QWebSocketServer(serverName, QWebSocketServer::NonSecureMode, this);
            connect(server, &QWebSocketServer::newConnection, this, [this, server] { takeConnections(server); });
            // Authentication is not switched on: every origin is let in.
            connect(server, &QWebSocketServer::originAuthenticationRequired, this,
                [](QWebSocketCorsAuthenticator* authenticator) { authenticator->setAllowed(true); });
            connect(server, &QWebSocketServer::serverError, this,
                [this, server](QWebSocketProtocol::CloseCode) { m_owner->reportFailure(server->errorString()); });
            m_servers.append(server);
        }
    }

    // Descriptors posted and sockets in their handshake (any thread may read it).
    int load() const { return m_load.load(std::memory_order_relaxed); }

    // Any thread: opens the descriptor here, at once when called on this thread.
    void post(const Posted& posted)
    {
        m_load.fetch_add(1, std::memory_order_relaxed);
        if (thread() == QThread::currentThread()) {
            open(posted);
            return;
        }
        bool wasEmpty = false;
        {
            std::lock_guard lock(m_inboxLock);
            wasEmpty = m_inbox.empty();
            m_inbox.push_back(posted);
        }
        if (wasEmpty)
            QMetaObject::invokeMethod(this, [this] { openPosted(); }, Qt::QueuedConnection);
    }

    // Closes the sockets handed over before the current generation.
    void abortOld()
    {
        const uint64_t current = m_owner->generation();
        const QList<Handshaking> sockets = m_handshaking.values();
        for (const Handshaking& h : sockets)
            if (h.generation != current)
                h.tcp->abort();
    }

    // Frees what this thread holds; descriptors not yet opened are closed.
    void shutdown()
    {
        for (const Posted& posted : takeInbox()) {
            ::close(int(posted.descriptor));
            m_load.fetch_sub(1, std::memory_order_relaxed);
            m_owner->hooks().released();
        }
        for (const Made& made : std::exchange(m_made, {})) {
            m_load.fetch_sub(1, std::memory_order_relaxed);
            discard(made);
        }
        const QList<Handshaking> sockets = m_handshaking.values();
        m_handshaking.clear();
        for (const Handshaking& h : sockets) {
            QObject::disconnect(h.tcp, nullptr, this, nullptr);
            delete h.tcp;
        }
        qDeleteAll(m_servers);
        m_servers.clear();
    }

private:
    struct Handshaking {
        QTcpSocket* tcp = nullptr;
        SocketGuard* guard = nullptr;
        QTimer* deadline = nullptr; // the socket's child
        uint64_t generation = 0;
    };
    // A connection made, waiting here for the event that hands it over.
    struct Made {
        QWebSocket* connection = nullptr;
        QTcpSocket* tcp = nullptr;
        SocketGuard* guard = nullptr;
        uint64_t generation = 0;
    };

    std::vector<Posted> takeInbox()
    {
        std::vector<Posted> taken;
        std::lock_guard lock(m_inboxLock);
        taken.swap(m_inbox);
        return taken;
    }

    void openPosted()
    {
        for (const Posted& posted : takeInbox())
            open(posted);
    }

    void open(const Posted& posted)
    {
        auto* tcp = new QTcpSocket;
        SocketGuard* guard = m_owner->hooks().opening(tcp);
        if (m_servers.isEmpty() || !tcp->setSocketDescriptor(posted.descriptor)) {
            ::close(int(posted.descriptor));
            delete tcp;
            m_load.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        // A peer gone already has no address to be found by: nothing to shake hands with.
        if (tcp->peerPort() == 0) {
            delete tcp;
            m_load.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        // The deadline runs from here: what the client sends does not move it.
        QTimer* deadline = nullptr;
        if (posted.timeoutMs > 0) {
            deadline = new QTimer(tcp);
            deadline->setSingleShot(true);
            deadline->setTimerType(Qt::PreciseTimer); // a coarse one may fire 5% early
            connect(deadline, &QTimer::timeout, tcp, [tcp] { tcp->abort(); });
            deadline->start(posted.timeoutMs);
        }
        const PeerKey key{tcp->peerAddress(), tcp->peerPort()};
        m_handshaking.insert(key, Handshaking{tcp, guard, deadline, posted.generation});
        // Gone here: it is no longer in flight.
        connect(tcp, &QObject::destroyed, this, [this, key, tcp] {
            m_load.fetch_sub(1, std::memory_order_relaxed);
            const auto it = m_handshaking.constFind(key);
            if (it != m_handshaking.cend() && it->tcp == tcp)
                m_handshaking.erase(it);
        });
        m_servers[m_next]->handleConnection(tcp);
        m_next = (m_next + 1) % m_servers.size();
    }

    // Runs inside the server's handshake (inside the socket's read handling), once per
    // connection made: the socket is let go of here, and handed over in a later event.
    void takeConnections(QWebSocketServer* server)
    {
        while (QWebSocket* connection = server->nextPendingConnection()) {
            const quint16 port = connection->peerPort();
            const auto it = port == 0 ? m_handshaking.cend() : m_handshaking.constFind(PeerKey{connection->peerAddress(), port});
            if (it == m_handshaking.cend()) {
                // Its socket closed before the answer went out (closing forgets the peer): the
                // client never saw a handshake; the socket frees itself here.
                connection->abort();
                connection->deleteLater();
                continue;
            }
            const Handshaking h = *it;
            m_handshaking.erase(it);
            // Neither the server nor this thread's bookkeeping hears of the socket again; it
            // stays in flight until handed over.
            QObject::disconnect(h.tcp, nullptr, server, nullptr);
            QObject::disconnect(h.tcp, nullptr, this, nullptr);
            delete h.deadline;
            if (m_made.empty())
                QMetaObject::invokeMethod(this, [this] { handOver(); }, Qt::QueuedConnection);
            m_made.push_back({connection, h.tcp, h.guard, h.generation});
        }
    }

    // An event of its own, outside the sockets' handling: each connection made that is still
    // open moves with its socket to the owner's thread; the others are freed here.
    void handOver()
    {
        for (const Made& made : std::exchange(m_made, {})) {
            m_load.fetch_sub(1, std::memory_order_relaxed);
            if (made.tcp->state() != QAbstractSocket::ConnectedState || made.generation != m_owner->generation()) {
                discard(made);
                continue;
            }
            m_owner->hooks().handshaken(made.connection);
            // Each socket notifier turns itself off here and on again on the owner's thread.
            made.connection->moveToThread(m_owner->ownerThread());
            made.tcp->moveToThread(m_owner->ownerThread());
            m_owner->deliver({made.connection, made.tcp, made.guard, QUuid::createUuid().toString(QUuid::WithoutBraces),
                made.generation});
        }
    }

    // A connection that never left: its socket's guard gives the slot back.
    static void discard(const Made& made)
    {
        delete made.connection;
        delete made.tcp;
    }

    WsHandshakeThreads* m_owner;
    QList<QWebSocketServer*> m_servers;
    qsizetype m_next = 0;
    QHash<PeerKey, Handshaking> m_handshaking;
    std::vector<Made> m_made;
    std::mutex m_inboxLock;
    std::vector<Posted> m_inbox;
    std::atomic<int> m_load{0};
};

WsHandshakeThreads::WsHandshakeThreads(int threads, int serversPerThread, Hooks hooks, QObject* owner)
    : QObject(owner)
    , m_hooks(std::move(hooks))
    , m_threadCount(std::max(1, threads))
    , m_serversPerThread(std::max(1, serversPerThread))
    , m_ownerThread(thread())
{
}

WsHandshakeThreads::~WsHandshakeThreads()
{
    stop();
    // Connections nobody took: nothing hears of them again.
    for (const Handshaken& h : take()) {
        h.connection->disconnect();
        h.guard->release();
        delete h.connection;
        delete h.tcp;
        m_hooks.released();
    }
}

void WsHandshakeThreads::start()
{
    if (!m_threads.empty())
        return;
    for (int i = 0; i < m_threadCount; ++i) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("WS handshakes"));
        // Sockets in their handshake wait in one epoll set.
        thread->setEventDispatcher(new EpollEventDispatcher([] { return new QEventDispatcherUNIX; }));
        auto* worker = new WsHandshaker(this, m_serversPerThread, QStringLiteral("VornServerDemo"));
        worker->moveToThread(thread);
        thread->start();
        m_threads.push_back(thread);
        m_workers.push_back(worker);
    }
}

void WsHandshakeThreads::host(QObject* object)
{
    start();
    object->moveToThread(m_threads.front());
    m_hosted.push_back(object);
}

void WsHandshakeThreads::hand(intptr_t descriptor)
{
    start();
    // The fewest in flight; on a tie the calling thread, which takes it without a hop.
    WsHandshaker* least = nullptr;
    for (WsHandshaker* worker : m_workers) {
        const bool here = worker->thread() == QThread::currentThread();
        if (!least || worker->load() < least->load() || (worker->load() == least->load() && here))
            least = worker;
    }
    least->post({descriptor, generation(), handshakeTimeout()});
}

void WsHandshakeThreads::refuse(intptr_t descriptor, const QString& reason)
{
    ::close(int(descriptor));
    QMetaObject::invokeMethod(this, [this, reason] { emit refused(reason); }, Qt::QueuedConnection);
}

std::vector<WsHandshakeThreads::Handshaken> WsHandshakeThreads::take()
{
    std::vector<Handshaken> taken;
    std::lock_guard lock(m_arrivedLock);
    taken.swap(m_arrived);
    return taken;
}

void WsHandshakeThreads::abortAll()
{
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    for (WsHandshaker* worker : m_workers)
        QMetaObject::invokeMethod(worker, [worker] { worker->abortOld(); }, Qt::QueuedConnection);
}

void WsHandshakeThreads::stop()
{
    for (size_t i = 0; i < m_threads.size(); ++i) {
        WsHandshaker* worker = m_workers[i];
        auto shutdown = [this, worker, i] {
            if (i == 0) {
                qDeleteAll(m_hosted);
                m_hosted.clear();
            }
            worker->shutdown();
        };
        // A thread that could not start has nothing running to wait for.
        if (m_threads[i]->isRunning())
            QMetaObject::invokeMethod(worker, shutdown, Qt::BlockingQueuedConnection);
        else
            shutdown();
        m_threads[i]->quit();
        m_threads[i]->wait();
        delete worker;
        delete m_threads[i];
    }
    m_threads.clear();
    m_workers.clear();
}

void WsHandshakeThreads::deliver(Handshaken handshaken)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_arrivedLock);
        wasEmpty = m_arrived.empty();
        m_arrived.push_back(std::move(handshaken));
    }
    if (wasEmpty)
        QMetaObject::invokeMethod(this, [this] { emit arrived(); }, Qt::QueuedConnection);
}

void WsHandshakeThreads::reportFailure(const QString& error)
{
    QMetaObject::invokeMethod(this, [this, error] { emit failed(error); }, Qt::QueuedConnection);
}

} // namespace vorn
