#pragma once

#include "PackedLines.h"
#include "WsShared.h"

#include "rtl/TStringList.h"

#include <QObject>
#include <QString>
#include <QStringView>
#include <QWebSocket>

#include <memory>

namespace vorn {

// The record of one WebSocket connection, kept after the connection has gone.
class TWSclient : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Guid READ Guid WRITE setGuid)
    Q_PROPERTY(QString Server READ Server WRITE setServer)
    Q_PROPERTY(QObject* data READ data WRITE setdata)
    Q_PROPERTY(vorn::TStringList* info READ info)
    Q_PROPERTY(QWebSocket* Connection READ Connection WRITE setConnection)
public:
    Q_INVOKABLE explicit TWSclient(QObject* parent = nullptr);
    ~TWSclient() override;

    // A new message carrying the client's GUID; the caller owns it.
    twsMessage* NewMsg();
    // Sends the greeting: kind "mkGuid" with the GUID as its data text.
    void SendGuid();
    // Declared sends that send nothing.
    void Send(const QString& afn, QObject* aobject, const QString& adata);
    void SendFN(const QString& afn, QObject* aobject);
    void SendFNWait(const QString& afn, QObject* aobject);
    void SendWait(const QString& afn, QObject* aobject, const QString& adata);

    // What one addInfo kept and refused; text: the kept lines, each followed by CR LF.
    struct InfoAdded {
        qsizetype kept = 0;
        qsizetype refused = 0;
        QString text;
    };
    // Appends the lines of text (CR LF, LF or CR separated) in order while the client's
    // information stays within maxLines lines and maxBytes bytes (UTF-8); the lines beyond are
    // refused and counted, without being copied.
    InfoAdded addInfo(QStringView text, qsizetype maxBytes, qsizetype maxLines);
    // Lines refused because the client's information was full.
    qint64 droppedInfoLines() const;
    // Bytes (UTF-8) of the information lines held, and the memory they take (text and line ends).
    qsizetype infoBytes() const;
    qsizetype infoHeldBytes() const;
    // Number of information lines held, and one of them (read from what is kept, without a copy;
    // empty for an index outside 0 to count - 1).
    qsizetype infoCount() const;
    QString infoLine(qsizetype i) const;
    // Lets go of the lines (the list is empty from then on); the count of refused lines stays.
    void dropInfo();
    // The client has gone: its lines take no more room than they need, and the string list made
    // from them is emptied until info() is asked for again.
    void settleInfo();

    // What the record of a client that has gone holds besides its GUID, kept without the record
    // object; a record made from it holds the same.
    struct Departed {
        QString server;
        PackedLines lines;
        qint64 refused = 0;
    };
    // Whether the record holds nothing but its GUID (as guid), server, lines and count of refused
    // lines: no connection, no data, no window node.
    bool onlyDeparted(const QString& guid) const;
    // Takes that out of a record whose client has gone (settled).
    Departed takeDeparted();
    // A record of guid holding what a departed one held.
    static TWSclient* fromDeparted(const QString& guid, Departed departed);

    QString Guid() const { return FGuid; }
    void setGuid(const QString& value) { FGuid = value; }
    QString Server() const { return FServer; }
    void setServer(const QString& value) { FServer = value; }
    QObject* data() const;
    void setdata(QObject* value);
    // The information lines as a string list, made from the lines kept when asked for; read it
    // through info() each time, as a client that has gone empties it.
    TStringList* info() const;
    // The live connection; null once it has gone.
    QWebSocket* Connection() const;
    void setConnection(QWebSocket* value);

    // The main window's node for this client; the window's tree owns it.
    QObject* UIData = nullptr;

private:
    // What a live client needs, and a gone one only while it holds any of it.
    struct Parts;
    Parts& parts() const;
    void unpackInfo();
    void releaseParts();

    QString FGuid;
    QString FServer;
    // The lines of a client that has gone.
    PackedLines m_packed;
    mutable std::unique_ptr<Parts> m_parts;
};

} // namespace vorn
