#pragma once

#include "RestToken.h"

#include "rtl/Events.h"
#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestServer.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

namespace vorn {

// The REST server: the HTTP dispatcher and the REST server component, the URL prefix built from a
// port and a name, start and stop with a listener, and the framework's module events logged. It
// publishes every contract registered with the service registry.
class tRestServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString hostname READ hostname WRITE setHostname)
    Q_PROPERTY(QString ServerURL READ ServerURL WRITE setServerURL)
    Q_PROPERTY(QString SwaggerURL READ SwaggerURL)
    Q_PROPERTY(QString LiveURL READ LiveURL)
    Q_PROPERTY(QString LiveSwaggerURL READ LiveSwaggerURL)
    Q_PROPERTY(int port READ port WRITE setPort)
    Q_PROPERTY(QString Name READ Name WRITE setName)
    Q_PROPERTY(bool active READ active WRITE setActive)
    Q_PROPERTY(bool EnableLog READ EnableLog WRITE setEnableLog)
    Q_PROPERTY(QString IPs READ IPs)
    Q_PROPERTY(QString ServerDir READ ServerDir)
    Q_PROPERTY(QString ServerEXE READ ServerEXE)
    Q_PROPERTY(QString WSGuid READ WSGuid)
    Q_PROPERTY(TMethod onActiveChange READ onActiveChange WRITE setOnActiveChange)

public:
    Q_INVOKABLE explicit tRestServer(QObject* parent = nullptr);
    ~tRestServer() override;

    // Sets the REST component's base URL to ServerURL and starts the dispatcher; throws the
    // dispatcher's error when the prefix cannot be served.
    void LoadServer();

    QString hostname() const { return Fhostname; }
    void setHostname(const QString& v) { Fhostname = v; }
    // fServerURL when set, else "http://+:<port>/<Name>" ("https://" for port 443).
    QString ServerURL() const;
    void setServerURL(const QString& v) { fServerURL = v; }
    QString SwaggerURL() const;
    // The base URL that LoadServer set, with the wildcard host replaced by "localhost".
    QString LiveURL() const;
    QString LiveSwaggerURL() const;
    int port() const { return Fport; }
    void setPort(int v) { Fport = v; }
    QString Name() const { return FName; }
    void setName(const QString& v) { FName = v; }
    // Whether the dispatcher runs; writing starts or stops it.
    bool active() const;
    void setActive(bool value);
    bool EnableLog() const { return fEnableLog; }
    void setEnableLog(bool v) { fEnableLog = v; }
    QString IPs() const;
    // The executable's folder with a trailing "/".
    QString ServerDir() const;
    QString ServerEXE() const;
    // The current request's "wsg" header; empty outside a request.
    QString WSGuid() const;
    TMethod onActiveChange() const { return FonActiveChange; }
    void setOnActiveChange(const TMethod& v) { FonActiveChange = v; }

    // The secret every operation needs; takes effect at the next start. While the token carries an
    // error, the server does not start (LoadServer and active leave it stopped).
    void setToken(const RestToken& token);
    const RestToken& token() const { return fToken; }

    // The database connection pool: none.
    QObject* Pool = nullptr;
    rest::HttpDispatcher* Dispatcher;
    rest::RestServer* RestComponent;
    // A database connection that nothing uses.
    QSqlDatabase AU;

private:
    void started();
    void stopped();
    void moduleCreated(QObject* module);
    void moduleException(rest::ModuleExceptionArgs* args);
    void managerCreated(QObject* manager);
    void activeChanged();

    QString fServerName;
    int Fport = 2001;
    QString FName;
    QString fServerURL;
    bool Factive = false;
    bool fEnableLog = false;
    QString Fhostname;
    QString FLiveURL, FLiveSwaggerURL, FIPs, FServerDir, FServerEXE;
    TMethod FonActiveChange;
    QString FWSGuid;
    RestToken fToken;
};

} // namespace vorn
