/*
 * Keeps one entry per client in m_entries, while m_index and m_departed refer to entries by
 * position. A client enters through add with a record object; depart queues its position and,
 * where possible, packs the record into the entry, and value unpacks it again. Positions hold
 * until removeDeparted closes the gaps and rewrites both the index and the queue.
 * m_departedLineBytes is a running total, so every path that frees a departed client's lines
 * subtracts what heldBytes reports.
 */
#include "TWSclientDictionary.h"

#include <algorithm>

namespace vorn {

namespace {

// The UUID a GUID text stands for; null unless the text is the UUID's own (lower case, no braces).
QUuid uuidOf(const QString& guid)
{
    const QUuid uuid = QUuid::fromString(guid);
    // Parsing accepts several spellings of one UUID; comparing with the text written back leaves
    // one spelling per key, so an upper-case GUID finds nothing.
    if (uuid.isNull() || uuid.toString(QUuid::WithoutBraces) != guid)
        return {};
    return uuid;
}

QString textOf(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

} // namespace

TWSclientDictionary::TWSclientDictionary(QObject* parent) : TPersistent(parent)
{
}

TWSclientDictionary::~TWSclientDictionary()
{
    for (const Entry& entry : m_entries)
        delete entry.record;
}

TWSclientDictionary::Entry* TWSclientDictionary::find(const QString& guid)
{
    const QUuid uuid = uuidOf(guid);
    if (uuid.isNull())
        return nullptr;
    const auto it = m_index.constFind(uuid);
    return it == m_index.cend() ? nullptr : &m_entries[*it];
}

qsizetype TWSclientDictionary::heldBytes(const Entry& entry) const
{
    return entry.record ? entry.record->infoHeldBytes() : entry.lines.heldBytes();
}

// Hosts are only ever appended, so an index stored in an entry stays valid.
quint32 TWSclientDictionary::hostIndex(const QString& host)
{
    const qsizetype at = m_hosts.indexOf(host);
    if (at >= 0)
        return quint32(at);
    m_hosts.append(host);
    return quint32(m_hosts.size() - 1);
}

TWSclient* TWSclientDictionary::value(const QString& guid)
{
    // A text that is no UUID becomes the null UUID, which add never lists, so the lookup gives
    // null.
    return value(uuidOf(guid));
}

TWSclient* TWSclientDictionary::value(const QUuid& guid)
{
    const auto it = m_index.constFind(guid);
    if (it == m_index.cend())
        return nullptr;
    Entry& entry = m_entries[*it];
    if (!entry.record) {
        // Lines and refused count move out of the dictionary, so they are held in one place only;
        // take gives 0 when nothing was refused.
        TWSclient::Departed departed{m_hosts.value(entry.host), std::exchange(entry.lines, {}),
            m_refused.take(entry.guid)};
        entry.record = TWSclient::fromDeparted(textOf(guid), std::move(departed));
    }
    return entry.record;
}

QString TWSclientDictionary::key(int i) const
{
    return i >= 0 && size_t(i) < m_entries.size() ? textOf(m_entries[size_t(i)].guid) : QString();
}

QStringList TWSclientDictionary::keys() const
{
    QStringList out;
    out.reserve(qsizetype(m_entries.size()));
    for (const Entry& entry : m_entries)
        out.append(textOf(entry.guid));
    return out;
}

bool TWSclientDictionary::add(TWSclient* record)
{
    const QUuid uuid = uuidOf(record->Guid());
    if (uuid.isNull() || m_index.contains(uuid))
        return false;
    m_index.insert(uuid, quint32(m_entries.size()));
    m_entries.push_back(Entry{uuid, record, {}, 0});
    return true;
}

void TWSclientDictionary::depart(const QString& guid)
{
    Entry* entry = find(guid);
    if (!entry || !entry->record)
        return;
    entry->record->settleInfo();
    m_departed.push_back(m_index.value(entry->guid));
    // Measured after settleInfo, which can change the room the lines take.
    m_departedLineBytes += heldBytes(*entry);
    TWSclient* record = entry->record;
    // A record with anything more stays an object, yet its client already counts as departed.
    if (!record->onlyDeparted(guid))
        return;
    TWSclient::Departed departed = record->takeDeparted();
    entry->lines = std::move(departed.lines);
    entry->host = hostIndex(departed.server);
    if (departed.refused)
        m_refused.insert(entry->guid, departed.refused);
    entry->record = nullptr;
    // A listener of the disconnect may still look at it in this turn of the event loop.
    record->setParent(this);
    // Until the deferred deletion runs, the parent set above frees the record if the dictionary
    // goes first.
    record->deleteLater();
}

TWSclientDictionary::Dropped TWSclientDictionary::dropDepartedLines(qint64 maxBytes)
{
    Dropped dropped;
    // The cursor never turns back. With lines of 100, 0 and 50 bytes and maxBytes 60, the first
    // client's go, 50 remain and the loop stops.
    while (m_departedLineBytes > maxBytes && m_departedLines < m_departed.size()) {
        Entry& entry = m_entries[m_departed[m_departedLines++]];
        const qsizetype held = heldBytes(entry);
        if (!held)
            continue;
        if (entry.record)
            entry.record->dropInfo();
        else
            entry.lines = PackedLines();
        m_departedLineBytes -= held;
        dropped.bytes += held;
        ++dropped.clients;
    }
    return dropped;
}

TWSclientDictionary::Removed TWSclientDictionary::removeDeparted(qsizetype count)
{
    Removed removed;
    const size_t n = size_t(std::clamp<qsizetype>(count, 0, departedCount()));
    if (n == 0)
        return removed;
    std::vector<bool> gone(m_entries.size());
    for (size_t i = 0; i < n; ++i)
        gone[m_departed[i]] = true;
    m_departed.erase(m_departed.begin(), m_departed.begin() + qsizetype(n));
    // The cursor counts from the front of the queue: at 5 with 3 removed it becomes 2.
    m_departedLines = m_departedLines > n ? m_departedLines - n : 0;
    removed.guids.reserve(qsizetype(n));
    // One pass: the entries kept move up, and only those moved are indexed again.
    std::vector<quint32> movedTo(m_entries.size());
    size_t kept = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        if (gone[i]) {
            m_departedLineBytes -= heldBytes(entry);
            removed.guids.append(textOf(entry.guid));
            if (entry.record)
                removed.records.emplace_back(entry.record);
            m_index.remove(entry.guid);
            m_refused.remove(entry.guid);
            continue;
        }
        movedTo[i] = quint32(kept);
        // Entries only move towards the front, so none is overwritten before it is visited. With A
        // and C gone from A, B, C, D, B moves to 0 and D to 1.
        if (kept != i) {
            m_entries[kept] = std::move(entry);
            m_index[m_entries[kept].guid] = quint32(kept);
        }
        ++kept;
    }
    m_entries.resize(kept);
    // The queue still holds old positions; in that example 3 becomes 1.
    for (quint32& at : m_departed)
        at = movedTo[at];
    return removed;
}

} // namespace vorn
