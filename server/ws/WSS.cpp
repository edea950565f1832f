#include "WSS.h"

#include "persistence/VornJson.h"

#include "core/VornException.h"
#include "logging/LogTest.h"

#include <QHostAddress>
#include <QUuid>
#include <QWebSocketCorsAuthenticator>

namespace vorn {

// ---- TWSclient

TWSclient::TWSclient(QObject* parent) : QObject(parent), Finfo(new TStringList(this))
{
}

TWSclient::~TWSclient() = default;

twsMessage* TWSclient::NewMsg()
{
    auto* msg = new twsMessage;
    msg->setGuid(FGuid);
    return msg;
}

void TWSclient::SendGuid()
{
    std::unique_ptr<twsMessage> msg(NewMsg());
    msg->setKind(QLatin1String(twsMessage::mkGuid));
    msg->setDataString(FGuid);
    const QString text = vornj(msg.get());
    if (FConnection)
        FConnection->sendTextMessage(text);
}

void TWSclient::Send(const QString&, QObject*, const QString&)
{
}
void TWSclient::SendFN(const QString&, QObject*)
{
}
void TWSclient::SendFNWait(const QString&, QObject*)
{
}
void TWSclient::SendWait(const QString&, QObject*, const QString&)
{
}

void TWSclient::addInfo(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (m_infoChars + line.size() > kMaxInfoChars) {
            ++m_droppedInfoLines;
            continue;
        }
        m_infoChars += line.size();
        Finfo->add(line);
    }
}

// ---- tWSS

tWSS::tWSS(QObject* parent)
    : QObject(parent)
    , fServer(new QWebSocketServer(QStringLiteral("VornServerDemo"), QWebSocketServer::NonSecureMode, this))
    , Fclients(new TGenericObjectDictionary(this))
{
    connect(fServer, &QWebSocketServer::newConnection, this, &tWSS::serverNewConnection);
    connect(fServer, &QWebSocketServer::closed, this, [this] { guarded(nullptr, [this] { serverShutdown(); }); });
    // Authentication is not switched on: every origin is let in.
    connect(fServer, &QWebSocketServer::originAuthenticationRequired, this,
        [](QWebSocketCorsAuthenticator* authenticator) { authenticator->setAllowed(true); });
    connect(fServer, &QWebSocketServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        guarded(nullptr, [this] { serverError(nullptr, fServer->errorString()); });
    });
    connect(fServer, &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode) {
        guarded(nullptr, [this] { serverError(nullptr, fServer->errorString()); });
    });
}

tWSS::~tWSS()
{
    // No event reaches a half-destroyed server.
    fServer->disconnect(this);
    for (auto it = m_guids.cbegin(); it != m_guids.cend(); ++it)
        const_cast<QWebSocket*>(it.key())->disconnect(this);
}

int tWSS::port() const
{
    return fServer->isListening() ? int(fServer->serverPort()) : Fport;
}

bool tWSS::Active() const
{
    return fServer->isListening();
}

void tWSS::setActive(bool value)
{
    if (value == fServer->isListening())
        return;
    if (!value) {
        fServer->close();
        const QList<const QWebSocket*> live = m_guids.keys();
        for (const QWebSocket* connection : live)
            const_cast<QWebSocket*>(connection)->close(QWebSocketProtocol::CloseCodeGoingAway);
        return;
    }
    guarded(nullptr, [this] { serverBeforeBinding({QStringLiteral("ws://%1:%2").arg(FHost).arg(Fport)}); });
    if (!fServer->listen(QHostAddress(FHost), quint16(Fport))) {
        const QString message
            = QStringLiteral("Cannot listen on %1:%2: %3").arg(FHost).arg(Fport).arg(fServer->errorString());
        guarded(nullptr, [&] { serverError(nullptr, message); });
        throw Exception(message);
    }
    guarded(nullptr, [this] { serverStartup(); });
}

TWSclient* tWSS::Client(QWebSocket* connection) const
{
    const auto it = m_guids.constFind(connection);
    if (it == m_guids.cend())
        return nullptr;
    return static_cast<TWSclient*>(Fclients->value(it.value()));
}

twsMessage* tWSS::Msg(const QString& text)
{
    auto* msg = new twsMessage;
    vornjtoObject(text, msg);
    return msg;
}

template <class F> void tWSS::guarded(QWebSocket* connection, F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        serverException(connection, exceptionMessage(e));
    } catch (...) {
        serverException(connection, QStringLiteral("unknown exception"));
    }
}

void tWSS::serverNewConnection()
{
    while (QWebSocket* connection = fServer->nextPendingConnection()) {
        // Freed with the server object at the latest.
        connection->setParent(this);
        connection->setMaxAllowedIncomingFrameSize(kMaxMessageSize);
        connection->setMaxAllowedIncomingMessageSize(kMaxMessageSize);
        m_guids.insert(connection, QUuid::createUuid().toString(QUuid::WithoutBraces));
        connect(connection, &QWebSocket::textMessageReceived, this,
            [this, connection](const QString& text) { guarded(connection, [&] { serverMessage(connection, text); }); });
        connect(connection, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, connection](QAbstractSocket::SocketError) {
                guarded(connection, [&] { serverError(connection, connection->errorString()); });
            });
        connect(connection, &QWebSocket::disconnected, this, [this, connection] {
            guarded(connection, [&] { serverDisconnect(connection, int(connection->closeCode())); });
            connection->disconnect(this);
            m_guids.remove(connection);
            connection->deleteLater();
        });
        guarded(connection, [&] { serverConnect(connection); });
    }
}

void tWSS::serverStartup()
{
    ostel(this)->Send(QVariant(QStringLiteral("ServerStartup")), vornNormal);
}

void tWSS::serverShutdown()
{
    ostel(this)->Send(QVariant(QStringLiteral("ServerShutdown")), vornNormal);
}

void tWSS::serverBeforeBinding(const QStringList& bindings)
{
    TStringList list;
    list.setItems(bindings);
    ostel(this)->Send(QStringLiteral("ServerBeforeBinding"), &list);
}

void tWSS::serverConnect(QWebSocket* connection)
{
    const QString guid = m_guids.value(connection);
    auto* client = static_cast<TWSclient*>(Fclients->value(guid));
    if (!client) {
        client = new TWSclient;
        client->setGuid(guid);
        client->setServer(FHost);
        client->setConnection(connection);
        Fclients->addOrSetValue(guid, client);
        raise(FonNewClient, client, nullptr);
    }
    client->SendGuid();
    ostel(this)->Send(QStringLiteral("ServerConnect"), QVariant(guid), vornNormal);
}

void tWSS::serverDisconnect(QWebSocket* connection, int code)
{
    if (TWSclient* client = Client(connection))
        raise(FonClientGone, client, &code);
}

void tWSS::serverMessage(QWebSocket* connection, const QString& text)
{
    ostel(this)->Send(QVariant(QStringLiteral("ServerMessage")), vornNormal);
    TWSclient* client = Client(connection);
    if (!client)
        return;
    std::unique_ptr<twsMessage> msg(Msg(text));
    if (msg->Kind() == QLatin1String(twsMessage::mkinit)) {
        TStringList lines;
        lines.setText(msg->DataString());
        client->addInfo(lines.items());
        ostel(this)->Send(QStringLiteral("mkInit"), QVariant(lines.text()), vornNormal);
    }
}

void tWSS::serverError(QWebSocket*, const QString& error)
{
    ostel(this)->Send(QStringLiteral("ServerError"), QVariant(error), vornNormal);
}

void tWSS::serverException(QWebSocket*, const QString& message)
{
    try {
        ostel(this)->Send(QStringLiteral("ServerException"), QVariant(message), vornNormal);
    } catch (...) {
        m_reportFailures.fetch_add(1, std::memory_order_relaxed);
    }
}

void tWSS::raise(const TMethod& event, TWSclient* client, const int* code)
{
    if (!event.assigned())
        return;
    // A listener that fails does not keep the client from being served.
    guarded(client->Connection(), [&] {
        if (code)
            event.code.invoke(event.data, Qt::DirectConnection, Q_ARG(vorn::TWSclient*, client), Q_ARG(int, *code));
        else
            event.code.invoke(event.data, Qt::DirectConnection, Q_ARG(vorn::TWSclient*, client));
    });
}

} // namespace vorn
