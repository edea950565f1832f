#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QHash>
#include <QString>
#include <QStringView>

class QObject;

namespace vorn::rest {

class HttpExchange;

// Objects that live until the answer of one request is written; each is freed once, even when it
// was registered twice or an earlier one owned it.
class ManagedObjects {
public:
    ManagedObjects() = default;
    ~ManagedObjects();
    ManagedObjects(const ManagedObjects&) = delete;
    ManagedObjects& operator=(const ManagedObjects&) = delete;

    void add(QObject* object);
    bool contains(const QObject* object) const;
    // Forgets an object without freeing it: the caller owns it now.
    void release(const QObject* object);
    qsizetype count() const { return m_items.size(); }
    // Frees every object still alive, in the order they were added.
    void freeAll();

private:
    QList<QPointer<QObject>> m_items;
    QHash<const QObject*, qsizetype> m_known; // object -> index in m_items
};

// The request being handled on this thread. Only the framework makes one.
class RestOperationContext {
public:
    explicit RestOperationContext(HttpExchange& exchange);
    ~RestOperationContext();
    RestOperationContext(const RestOperationContext&) = delete;
    RestOperationContext& operator=(const RestOperationContext&) = delete;

    // The context of the request handled on the calling thread; null outside a request.
    static RestOperationContext* current();

    // A request header by name, letter case ignored; empty when absent.
    QString header(QStringView name) const;
    QList<QPair<QString, QString>> headers() const;
    QString method() const;
    QString target() const;
    QString peerAddress() const;

    ManagedObjects& managedObjects() { return m_managed; }

private:
    HttpExchange& m_exchange;
    ManagedObjects m_managed;
    RestOperationContext* m_previous;
};

} // namespace vorn::rest
