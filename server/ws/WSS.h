#pragma once

#include "WsShared.h"

#include "rtl/Events.h"
#include "rtl/GenericLists.h"
#include "rtl/TStringList.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>
#include <cstdint>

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
    // Characters of information a client may leave; lines beyond are dropped and counted.
    static constexpr qsizetype kMaxInfoChars = qsizetype(1) << 20;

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

    // Appends information lines in order, as far as kMaxInfoChars allows.
    void addInfo(const QStringList& lines);
    // Lines dropped because the client's information was full.
    qint64 droppedInfoLines() const { return m_droppedInfoLines; }

    QString Guid() const { return FGuid; }
    void setGuid(const QString& value) { FGuid = value; }
    QString Server() const { return FServer; }
    void setServer(const QString& value) { FServer = value; }
    QObject* data() const { return Fdata; }
    void setdata(QObject* value) { Fdata = value; }
    TStringList* info() const { return Finfo; }
    // The live connection; null once it has gone.
    QWebSocket* Connection() const { return FConnection; }
    void setConnection(QWebSocket* value) { FConnection = value; }

    // The main window's node for this client; the window's tree owns it.
    QObject* UIData = nullptr;

private:
    QString FGuid;
    QObject* Fdata = nullptr;
    QString FServer;
    TStringList* Finfo;
    QPointer<QWebSocket> FConnection;
    qsizetype m_infoChars = 0;
    qint64 m_droppedInfoLines = 0;
};

// The WebSocket server: greets every connection with its GUID, collects the information lines
// its clients send and keeps a record of every client that ever connected. Lives on the thread
// that made it (the main thread); every event is handled there, one at a time.
class tWSS : public QObject {
    Q_OBJECT
    Q_PROPERTY(QWebSocketServer* server READ server)
    Q_PROPERTY(QString SSLHash READ SSLHash WRITE setSSLHash)
    Q_PROPERTY(QString Host READ Host WRITE setHost)
    Q_PROPERTY(int port READ port WRITE setport)
    Q_PROPERTY(vorn::TGenericObjectDictionary* clients READ clients)
    Q_PROPERTY(TMethod onNewClient READ onNewClient WRITE setonNewClient)
    Q_PROPERTY(TMethod onClientGone READ onClientGone WRITE setonClientGone)
public:
    static constexpr int kDefaultPort = 5420;
    // Largest message or frame a client may send; a connection that sends more is closed.
    static constexpr qint64 kMaxMessageSize = qint64(1) << 20;

    Q_INVOKABLE explicit tWSS(QObject* parent = nullptr);
    ~tWSS() override;

    // The record of the connection's GUID, or null.
    TWSclient* Client(QWebSocket* connection) const;
    // A new message read from object JSON; empty when the text cannot be read. The caller owns it.
    twsMessage* Msg(const QString& text);

    // Whether the server listens. Activating binds Host:port and throws Exception when it cannot;
    // deactivating stops listening and closes the live connections.
    bool Active() const;
    void setActive(bool value);

    QWebSocketServer* server() const { return fServer; }
    QString SSLHash() const { return FSSLHash; }
    void setSSLHash(const QString& value) { FSSLHash = value; }
    QString Host() const { return FHost; }
    void setHost(const QString& value) { FHost = value; }
    // The port to listen on; while listening, the port bound.
    int port() const;
    void setport(int value) { Fport = value; }
    // GUID -> TWSclient, in order of first connection; owns the records.
    TGenericObjectDictionary* clients() const { return Fclients; }

    // Raised with (vorn::TWSclient*) when a client record is added.
    TMethod onNewClient() const { return FonNewClient; }
    void setonNewClient(const TMethod& value) { FonNewClient = value; }
    // Raised with (vorn::TWSclient*, int code) when a known client disconnects.
    TMethod onClientGone() const { return FonClientGone; }
    void setonClientGone(const TMethod& value) { FonClientGone = value; }

    // Failures while reporting a failure to the log.
    uint64_t reportFailures() const { return m_reportFailures.load(std::memory_order_relaxed); }

private:
    void serverNewConnection();
    void serverStartup();
    void serverShutdown();
    void serverBeforeBinding(const QStringList& bindings);
    void serverConnect(QWebSocket* connection);
    void serverDisconnect(QWebSocket* connection, int code);
    void serverMessage(QWebSocket* connection, const QString& text);
    void serverError(QWebSocket* connection, const QString& error);
    void serverException(QWebSocket* connection, const QString& message);
    void raise(const TMethod& event, TWSclient* client, const int* code);
    template <class F> void guarded(QWebSocket* connection, F&& body);

    QWebSocketServer* fServer;
    QString FSSLHash;
    QString FHost = QStringLiteral("127.0.0.1");
    int Fport = kDefaultPort;
    TGenericObjectDictionary* Fclients;
    TMethod FonNewClient;
    TMethod FonClientGone;
    // The GUID of each live connection.
    QHash<const QWebSocket*, QString> m_guids;
    std::atomic<uint64_t> m_reportFailures{0};
};

} // namespace vorn
