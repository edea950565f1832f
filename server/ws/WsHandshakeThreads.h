#pragma once

#include <QObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class QTcpSocket;
class QThread;
class QWebSocket;

namespace vorn {

class SocketGuard;
class WsHandshaker;

// WebSocket handshakes on threads of their own. The first thread also hosts the listener; each
// descriptor accepted goes to the thread with the fewest handshakes in flight, which reads the
// request, answers it and makes the connection. A handshake not done by its deadline is closed.
// A connection made leaves its thread in a later event of that thread, outside any of its
// socket's handling: one that has died by then is freed there; the others move with their socket
// to the owner's thread and wait there until the owner takes them. Only connections whose
// handshake is done reach the owner's thread, and nothing on a handshake thread touches them
// afterwards.
class WsHandshakeThreads : public QObject {
    Q_OBJECT
public:
    // A connection whose handshake is done; it and its socket live on the owner's thread.
    struct Handshaken {
        QWebSocket* connection = nullptr;
        QTcpSocket* tcp = nullptr;
        SocketGuard* guard = nullptr; // the socket's child
        QString guid;
        uint64_t generation = 0;
    };

    // Called on a handshake thread; they work on the values given, never on the owner.
    struct Hooks {
        // A socket before it is opened: returns the guard (a child of the socket) that gives its
        // connection slot back once the socket is gone.
        std::function<SocketGuard*(QTcpSocket*)> opening;
        // A connection made, before it leaves for the owner's thread.
        std::function<void(QWebSocket*)> handshaken;
        // A descriptor closed before it had a socket (the threads were stopping): its connection
        // slot goes back.
        std::function<void()> released;
    };

    WsHandshakeThreads(int threads, int serversPerThread, Hooks hooks, QObject* owner);
    ~WsHandshakeThreads() override;

    // Starts the threads (once; the first descriptor handed over starts them at the latest).
    void start();
    // Moves an object without a parent to the first thread, which frees it when it stops.
    void host(QObject* object);

    // Hands an accepted descriptor to the thread with the fewest handshakes in flight (this one
    // when it is among them), which owns it from then on.
    void hand(intptr_t descriptor);
    // Any thread: closes a descriptor refused before its handshake; refused() follows on the
    // owner's thread.
    void refuse(intptr_t descriptor, const QString& reason);
    // The connections arrived since the last call, each thread's in the order it made them.
    std::vector<Handshaken> take();
    // Closes the sockets in their handshake; connections handed over later carry a new generation.
    void abortAll();
    uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }
    // Milliseconds from a socket's opening to the end of its handshake; a socket still in its
    // handshake then is closed. 0: no deadline. Applies to the descriptors handed over later.
    int handshakeTimeout() const { return m_handshakeTimeoutMs.load(std::memory_order_relaxed); }
    void setHandshakeTimeout(int ms) { m_handshakeTimeoutMs.store(std::max(0, ms), std::memory_order_relaxed); }
    // Ends the threads; the sockets still in their handshake are freed, arrived connections stay
    // for take() (or are freed with this object).
    void stop();

    // Called on a handshake thread: queues a connection that has moved to the owner's thread.
    void deliver(Handshaken handshaken);
    // Called on a handshake thread: a handshake failed, in the WebSocket server's words.
    void reportFailure(const QString& error);
    const Hooks& hooks() const { return m_hooks; }
    QThread* ownerThread() const { return m_ownerThread; }

signals:
    // On the owner's thread: take() has something (raised once until take() is called).
    void arrived();
    // On the owner's thread: a handshake failed.
    void failed(const QString& error);
    // On the owner's thread: a connection was refused before its handshake.
    void refused(const QString& reason);

private:
    Hooks m_hooks;
    int m_threadCount;
    int m_serversPerThread;
    QThread* m_ownerThread;
    std::vector<QThread*> m_threads;
    std::vector<WsHandshaker*> m_workers;
    std::vector<QObject*> m_hosted;
    std::atomic<uint64_t> m_generation{1};
    std::atomic<int> m_handshakeTimeoutMs{0};
    std::mutex m_arrivedLock;
    std::vector<Handshaken> m_arrived;
};

} // namespace vorn
