#pragma once

#include "TWSclient.h"

#include "rtl/TPersistent.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <deque>
#include <memory>
#include <vector>

namespace vorn {

// The clients of a WebSocket server: GUID (the text of a UUID) to record, in the order of first
// connection; owns the records. A connected client's record is an object; a departed client's is
// kept in a few bytes (GUID, server, packed lines) and made into an object again when asked for,
// which then stays until the client's row goes. Departed clients are also kept in the order they
// left, for the server's limits on them.
class TWSclientDictionary : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TObjectDictionary<System.string,Vorn.WSS.TWSclient>")
public:
    Q_INVOKABLE explicit TWSclientDictionary(QObject* parent = nullptr);
    ~TWSclientDictionary() override;

    int count() const { return int(m_entries.size()); }
    // The record of guid (made now for a departed client), or null.
    TWSclient* value(const QString& guid);
    TWSclient* value(const QUuid& guid);
    // The GUID at position i, and every GUID, in the order of first connection.
    QString key(int i) const;
    QStringList keys() const;

    // The server's side.
    // Adds the record of a client connecting for the first time; false (the record not taken)
    // when its GUID is no UUID text or is listed already.
    bool add(TWSclient* record);
    // The client of guid has gone: its record is settled, and one holding nothing else is let go of
    // (deleted once the event loop comes back) and kept in its few bytes.
    void depart(const QString& guid);

    qsizetype departedCount() const { return qsizetype(m_departed.size()); }
    // Memory of the departed clients' lines.
    qint64 departedLineBytes() const { return m_departedLineBytes; }
    struct Dropped {
        qsizetype clients = 0;
        qint64 bytes = 0;
    };
    // Drops the lines of the clients that left first until those of the departed take at most
    // maxBytes; their records stay.
    Dropped dropDepartedLines(qint64 maxBytes);
    struct Removed {
        QStringList guids;
        // Objects made for them; freed by the caller once its listeners have let go.
        std::vector<std::unique_ptr<TWSclient>> records;
    };
    // Removes the records of the count clients that left first.
    Removed removeDeparted(qsizetype count);

private:
    // 40 bytes; what a departed client's record holds besides is elsewhere: its server in m_hosts,
    // a count of refused lines (rarely any) in m_refused.
    struct Entry {
        QUuid guid;
        TWSclient* record = nullptr; // null while kept in its few bytes
        PackedLines lines;
        quint32 host = 0; // in m_hosts
    };
    Entry* find(const QString& guid);
    qsizetype heldBytes(const Entry& entry) const;
    quint32 hostIndex(const QString& host);

    std::deque<Entry> m_entries;
    QHash<QUuid, quint32> m_index; // GUID -> position in m_entries
    QStringList m_hosts;
    QHash<QUuid, qint64> m_refused;
    // Positions of the departed clients in the order they left; those before m_departedLines hold
    // no lines.
    std::deque<quint32> m_departed;
    size_t m_departedLines = 0;
    qint64 m_departedLineBytes = 0;
};

} // namespace vorn
