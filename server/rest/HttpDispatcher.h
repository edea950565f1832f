#pragma once

#include "HttpExchange.h"
#include "RestErrors.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vorn::rest {

// What the transport calls: the prefix to serve, the start of service, and each request.
class HttpRequestHandler {
public:
    virtual ~HttpRequestHandler() = default;
    // "http://HOST:PORT/PATH"; HOST "+" or "*" is every local address.
    virtual QString urlPrefix() const = 0;
    // Called by Start once the port is bound, on the starting thread.
    virtual void serviceStarting() {}
    // Called on a worker thread for each request; writes the answer.
    virtual void handle(HttpExchange& exchange) = 0;
};

// The HTTP/1.1 transport on Boost.Beast: one acceptor, keep-alive connections, requests handled
// on a pool of worker threads. Start and Stop are called from one controlling thread.
class HttpDispatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Active READ active)
    Q_PROPERTY(QString URLPrefix READ urlPrefix)
    Q_PROPERTY(int Port READ boundPort)
    Q_PROPERTY(int ThreadCount READ threadCount WRITE setThreadCount)

public:
    explicit HttpDispatcher(QObject* parent = nullptr);
    ~HttpDispatcher() override; // stops

    void setHandler(HttpRequestHandler* handler);
    HttpRequestHandler* handler() const { return m_handler; }

    // Worker threads; at least 2, default the hardware thread count. Takes effect at the next Start.
    int threadCount() const { return m_threads; }
    void setThreadCount(int n);

    // Bounds: the request line and header bytes (431 beyond), idle keep-alive time, and the time a
    // blocked read or write of a request may wait without progress.
    int maxHeaderBytes = 16 * 1024;
    int idleTimeoutMs = 120000;
    int ioTimeoutMs = 60000;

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
