/*
 * Keeps the state of one request on its thread: a thread-local pointer to the current context,
 * text access to the exchange, and the objects to free once the answer is written. Contexts nest,
 * each restoring the one before it. Registered objects are held by QPointer, so one deleted
 * elsewhere in the meantime is skipped.
 */
#include "RestOperationContext.h"

#include "HttpExchange.h"

#include "core/TextCodec.h"

#include <QObject>

namespace vorn::rest {

namespace {
thread_local RestOperationContext* t_current = nullptr;
}

ManagedObjects::~ManagedObjects()
{
    freeAll();
}

void ManagedObjects::add(QObject* object)
{
    if (!object)
        return;
    auto it = m_known.constFind(object);
    if (it != m_known.constEnd() && m_items.at(*it))
        return; // registered and alive
    // Overwrites a stale entry: a new object may get the address of a deleted one.
    m_known.insert(object, m_items.size());
    m_items.append(QPointer<QObject>(object));
}

bool ManagedObjects::contains(const QObject* object) const
{
    auto it = m_known.constFind(object);
    return it != m_known.constEnd() && m_items.at(*it);
}

void ManagedObjects::release(const QObject* object)
{
    auto it = m_known.constFind(object);
    if (it == m_known.constEnd())
        return;
    // The slot stays as a null entry, since removing it would shift the indexes kept in m_known.
    m_items[*it].clear();
    m_known.erase(it);
}

void ManagedObjects::freeAll()
{
    // An object's destructor may free another registered one: QPointer sees it gone.
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        QObject* object = m_items[i].data();
        m_items[i].clear();
        delete object;
    }
    m_items.clear();
    m_known.clear();
}

RestOperationContext::RestOperationContext(HttpExchange& exchange) : m_exchange(exchange), m_previous(t_current)
{
    t_current = this;
}

RestOperationContext::~RestOperationContext()
{
    // Freed before the pointer is restored, so destructors still find this context through
    // current().
    m_managed.freeAll();
    t_current = m_previous;
}

RestOperationContext* RestOperationContext::current()
{
    return t_current;
}

QString RestOperationContext::header(QStringView name) const
{
    return decodeText(m_exchange.header(name.toLatin1()));
}

QList<QPair<QString, QString>> RestOperationContext::headers() const
{
    QList<QPair<QString, QString>> out;
    for (const auto& h : m_exchange.headers())
        out.append({QString::fromLatin1(h.first), decodeText(h.second)});
    return out;
}

QString RestOperationContext::method() const
{
    return QString::fromLatin1(m_exchange.method());
}

QString RestOperationContext::target() const
{
    return decodeText(m_exchange.target());
}

QString RestOperationContext::peerAddress() const
{
    return QString::fromLatin1(m_exchange.peerAddress());
}

} // namespace vorn::rest
