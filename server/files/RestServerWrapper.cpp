/*
 * Joins an HTTP dispatcher and a REST component into one server that can be started, stopped and
 * watched. The constructor wires their callbacks to private methods, which log each event and, on
 * start and stop, call the listener. LoadServer gives the component its base URL and starts the
 * dispatcher; setActive only starts or stops it, with the URL loaded before. An error in fToken
 * holds back both ways of starting.
 */
#include "RestServerWrapper.h"

#include "logging/LogTest.h"
#include "logapp/LogInfo.h"
#include "server/rest/RestOperationContext.h"

#include "core/ExePath.h"

namespace vorn {

tRestServer::tRestServer(QObject* parent)
    : QObject(parent)
    , Dispatcher(new rest::HttpDispatcher)
    , RestComponent(new rest::RestServer)
{
    RestComponent->setDispatcher(Dispatcher);
    Dispatcher->onStart = [this](rest::HttpDispatcher*) { started(); };
    Dispatcher->onStop = [this](rest::HttpDispatcher*) { stopped(); };
    RestComponent->onModuleCreated = [this](rest::RestServer*, rest::RestModule* module) { moduleCreated(module); };
    RestComponent->onModuleException = [this](rest::RestServer*, rest::ModuleExceptionArgs* args) { moduleException(args); };
    RestComponent->onManagerCreated = [this](rest::RestServer*, QObject* manager) { managerCreated(manager); };
    RestComponent->openApiEnabled = true;
    RestComponent->swaggerUIEnabled = true;
    RestComponent->swaggerUITryItOutEnabled = true;
}

tRestServer::~tRestServer()
{
    // Going away is no stop the listener hears of.
    Dispatcher->onStart = nullptr;
    Dispatcher->onStop = nullptr;
    Dispatcher->Stop();
    // The component was given the dispatcher in the constructor, so it goes first, while that
    // pointer still holds.
    delete RestComponent;
    delete Dispatcher;
}

void tRestServer::LoadServer()
{
    // Set even when the token is refused, so LiveURL tells the new address either way. A later
    // change of port or name reaches the component only through another LoadServer.
    RestComponent->setBaseUrl(ServerURL());
    if (fToken.error.isEmpty())
        Dispatcher->Start();
    else
        ostel(this)->error(QStringLiteral("LoadServer"), QVariant(QStringLiteral("REST server not started: ") + fToken.error), vornError);
}

void tRestServer::setToken(const RestToken& token)
{
    fToken = token;
    // A refused token leaves no earlier secret behind in the component.
    RestComponent->bearerToken = token.error.isEmpty() ? token.value : QByteArray();
}

QString tRestServer::ServerURL() const
{
    // An explicit URL wins over port and name, which then have no effect on the result.
    if (!fServerURL.isEmpty())
        return fServerURL;
    return (Fport == 443 ? QStringLiteral("https://") : QStringLiteral("http://")) + QStringLiteral("+:")
        + QString::number(Fport) + u'/' + FName;
}

QString tRestServer::SwaggerURL() const
{
    return ServerURL() + QLatin1String("/SwaggerUI");
}

QString tRestServer::LiveURL() const
{
    QString url = RestComponent->baseUrl();
    const qsizetype at = url.indexOf(QLatin1String("://+"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        url.replace(at, 4, QStringLiteral("://localhost"));
    return url;
}

QString tRestServer::LiveSwaggerURL() const
{
    return LiveURL() + QLatin1String("/SwaggerUI");
}

bool tRestServer::active() const
{
    return Dispatcher->active();
}

void tRestServer::setActive(bool value)
{
    // Does nothing when the dispatcher is already in the wanted state. A refused token is passed
    // over without a log line here, unlike in LoadServer.
    if (value && !Dispatcher->active() && fToken.error.isEmpty())
        Dispatcher->Start();
    else if (!value && Dispatcher->active())
        Dispatcher->Stop();
}

QString tRestServer::IPs() const
{
    return logInfo()->GetDeviceIPs();
}

QString tRestServer::ServerDir() const
{
    return exeDir() + u'/';
}

QString tRestServer::ServerEXE() const
{
    return exeFilePath();
}

QString tRestServer::WSGuid() const
{
    QString guid;
    try {
        // current() may be null on a thread that serves no request; the result is then empty, as
        // it is after an exception.
        if (Dispatcher->active())
            if (auto* context = rest::RestOperationContext::current())
                guid = context->header(u"wsg");
    } catch (const std::exception& e) {
        ostel(this)->error(QVariant(exceptionMessage(e)), vornError);
        guid.clear();
    }
    return guid;
}

void tRestServer::started()
{
    Factive = true;
    ostel(this)->Send(QVariant(QStringLiteral("Server Started")), static_cast<const QObject*>(this), vornNormal);
    activeChanged();
}

void tRestServer::stopped()
{
    Factive = false;
    ostel(this)->Send(QVariant(QStringLiteral("Server Stopped")), static_cast<const QObject*>(this), vornNormal);
    activeChanged();
}

void tRestServer::moduleCreated(QObject* module)
{
    ostel(this)->Send(QVariant(QStringLiteral("ModuleCreate")), static_cast<const QObject*>(module), vornNormal);
    ostel(this)->Send(QStringLiteral("Guid"), QVariant(WSGuid()), vornNormal);
}

void tRestServer::moduleException(rest::ModuleExceptionArgs* args)
{
    ostel(this)->Send(QVariant(QStringLiteral("ModuleException ") + args->errorMessage), static_cast<const QObject*>(args), vornNormal);
}

void tRestServer::managerCreated(QObject* manager)
{
    ostel(this)->Send(QVariant(QStringLiteral("ManagerCreate")), static_cast<const QObject*>(manager), vornNormal);
}

void tRestServer::activeChanged()
{
    // A direct call: the listener runs on the thread that reported the change, and started() or
    // stopped() returns only after it.
    if (FonActiveChange.assigned())
        FonActiveChange.code.invoke(FonActiveChange.data, Qt::DirectConnection, Q_ARG(QObject*, this));
}

} // namespace vorn
