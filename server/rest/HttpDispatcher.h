#pragma once

#include "HttpExchange.h"
#include "RestErrors.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace vorn::rest {

// What becomes of a request body before its handler runs.
struct BodyPlan {
    enum Mode {
        Stream, // the handler reads it as it arrives; it runs once the first bytes are there
        Buffer, // the transport reads it whole (up to limit bytes, 413 beyond), then the handler runs
        Ignore, // the handler runs at once and does not read it
    };
    Mode mode = Stream;
    qint64 limit = 0;
};

// What the transport calls: the prefix to serve, the start of service, and each request.
class HttpRequestHandler {
public:
    virtual ~HttpRequestHandler() = default;
    // "http://HOST:PORT/PATH"; HOST "+" or "*" is every local address.
    virtual QString urlPrefix() const = 0;
    // Called by Start once the port is bound, on the starting thread.
    virtual void serviceStarting() {}
    // Called on an I/O thread when a request's header has arrived; must not block.
    virtual BodyPlan planBody(const HttpExchange&) { return {}; }
    // Called on a handler thread for each request; writes the answer.
    virtual void handle(HttpExchange& exchange) = 0;
};

// The HTTP/1.1 transport on Boost.Beast. I/O threads accept, read headers and buffered bodies and
// write answers without ever blocking; handlers run on a separate pool of threads fed by a
// bounded queue. Every phase of a connection has a time-out and a minimum data rate, so no client
// holds anything for long. Start and Stop are called from one controlling thread; the settings
// below are read by Start and take effect at the next Start.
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
    // descriptor limit leaves room for.
    int maxConnections = 10000;
    // Bytes of bodies the transport buffers for all requests at once; a body waits for room.
    qint64 maxBufferedBodyBytes = 64 * 1024 * 1024;

    // Log calls of the transport that failed (counted, never thrown). Process-wide.
    static quint64 logFailures();

    // Binds the handler's prefix and accepts requests before it returns; throws EHttpServerError
    // when the prefix is bad or its address and port cannot be taken. Does nothing while active.
    void Start();
    // Closes the acceptor and every connection and waits for the workers (so never call it from a
    // request's thread). Does nothing while stopped.
    void Stop();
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
    std::unique_ptr<Impl> d;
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
