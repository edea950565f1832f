#pragma once

#include "HttpExchange.h"
#include "RestErrors.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <any>
#include <atomic>
#include <functional>
#include <memory>

namespace vorn::rest {

// What the transport does with a request once its header is in, before any handler runs.
struct RequestPlan {
    enum Body {
        Ignore, // the handler does not read a body (one that comes is read away or ends the connection)
        Buffer, // read whole into memory, up to limit bytes (413 beyond), then the handler runs
        Spool,  // written whole to a spool file in spoolFolder (the dispatcher's folder when empty)
    };
    Body body = Ignore;
    qint64 limit = 0;
    QString spoolFolder;
    // Short work (no body, no file I/O of unknown size): runs on the I/O thread, no hand-over.
    bool runInline = false;
    // Carried with the request to handle() (HttpExchange::route()).
    std::any route;
};

// What the transport calls: the prefix to serve, the start of service, and each request.
class HttpRequestHandler {
public:
    virtual ~HttpRequestHandler() = default;
    // "http://HOST:PORT/PATH"; HOST "+" or "*" is every local address.
    virtual QString urlPrefix() const = 0;
    // Called by Start once the port is bound, on the starting thread.
    virtual void serviceStarting() {}
    // Called on an I/O thread when a request's header has arrived, before its body is read: the
    // one place that sees every request's header first. Must not block.
    virtual RequestPlan planRequest(const HttpExchange&) { return {}; }
    // Called on a handler thread (or inline on an I/O thread) once the body is in; writes the answer.
    virtual void handle(HttpExchange& exchange) = 0;
};

// The HTTP/1.1 transport on Boost.Beast. I/O threads accept, read headers and whole bodies (into
// memory or a spool file) and write answers without ever blocking on a client; handlers run on a
// separate pool of threads fed by a bounded queue, once the body is in. Every wait of a connection
// has a time-out and a minimum data rate, so no client holds anything for long. Start and Stop are
// called from one controlling thread; the settings below are read by Start and take effect at the
// next Start.
class HttpDispatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Active READ active)
    Q_PROPERTY(QString URLPrefix READ urlPrefix)
    Q_PROPERTY(int Port READ boundPort)
    Q_PROPERTY(int ThreadCount READ threadCount WRITE setThreadCount)
    Q_PROPERTY(int HandlerThreads MEMBER handlerThreads)

public:
    explicit HttpDispatcher(QObject* parent = nullptr);
    ~HttpDispatcher() override; // stops

    void setHandler(HttpRequestHandler* handler);
    HttpRequestHandler* handler() const { return m_handler; }

    // I/O threads; at least 2, default the hardware thread count.
    int threadCount() const { return m_threads; }
    void setThreadCount(int n);

    // Threads that run handlers, and the requests that may wait for one (503 beyond).
    int handlerThreads = 64;
    int maxQueuedRequests = 1024;
    // Bounds: the request line and header bytes (431 beyond); the idle keep-alive time, which also
    // bounds the reading of a header; the time a read or write may wait without progress; the data
    // rate below which a body or an answer is cut off once ioTimeoutMs has passed.
    int maxHeaderBytes = 16 * 1024;
    int idleTimeoutMs = 120000;
    int ioTimeoutMs = 60000;
    int minBytesPerSecond = 500;
    // Open connections (beyond them a new one gets 503 and is closed); never more than the
    // process's descriptor budget gives REST connections.
    int maxConnections = 10000;
    // Bytes of bodies the transport buffers in memory for all requests at once; a body waits for
    // room up to the I/O time-out, then gets 503.
    qint64 maxBufferedBodyBytes = 64 * 1024 * 1024;
    // Bytes of spooled bodies on disk for the whole process (503 beyond), and the folder a body
    // is spooled to when its request names none.
    qint64 maxSpoolBytes = 4LL * 1024 * 1024 * 1024;
    QString spoolFolder;
    // Each connection's kernel send buffer (SO_SNDBUF), so unread answers pin little memory.
    int sendBufferBytes = 256 * 1024;
    // How long Stop waits for running handlers before it abandons them.
    int stopTimeoutMs = 5000;

    // Log calls of the transport that failed (counted, never thrown). Process-wide.
    static quint64 logFailures();

    // Binds the handler's prefix and accepts requests before it returns; throws EHttpServerError
    // when the prefix is bad or its address and port cannot be taken. Does nothing while active.
    void Start();
    // Closes the acceptor and every connection and waits for the handlers up to stopTimeoutMs; a
    // handler still running then (stuck in a system call) is abandoned: logged, its answer
    // dropped, its thread left to end on its own. Returns within the bound (so never call it from
    // a request's thread). Does nothing while stopped.
    void Stop();
    // The requests the last Stop abandoned ("METHOD target").
    QStringList abandonedRequests() const { return m_abandoned; }
    bool active() const;

    QString urlPrefix() const;
    // The bound port (useful with port 0); 0 while stopped.
    int boundPort() const;

    // Called on the thread that started or stopped the dispatcher, after the change.
    std::function<void(HttpDispatcher*)> onStart;
    std::function<void(HttpDispatcher*)> onStop;

    struct Impl;

private:
    void snapshotSettings();
    void startIoThreads();
    HttpRequestHandler* m_handler = nullptr;
    int m_threads;
    QStringList m_abandoned;
    std::shared_ptr<Impl> d; // shared with connections, which may outlive a Stop that abandons them
};

// Parsed "http://HOST:PORT/PATH".
struct UrlPrefix {
    QString scheme; // "http"
    QString host;   // "+" for every address
    int port = 0;
    QString path;   // "/demo", no trailing "/"
};
// Throws EHttpServerError on a prefix the transport cannot serve.
UrlPrefix parseUrlPrefix(const QString& prefix);

} // namespace vorn::rest
