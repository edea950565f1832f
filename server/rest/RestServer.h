#pragma once

#include "BearerAuth.h"
#include "HostAllowlist.h"
#include "HttpDispatcher.h"
#include "ServiceRegistry.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace vorn::rest {

// What a start of the server publishes: the base URL and a snapshot of the registered contracts.
class RestModule : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString BaseURL READ baseUrl)
    Q_PROPERTY(QString BasePath READ basePath)
    Q_PROPERTY(QStringList Services READ services)

public:
    RestModule(QString baseUrl, QString basePath, std::vector<std::shared_ptr<const ContractInfo>> contracts,
               QObject* parent = nullptr);
    ~RestModule() override;

    QString baseUrl() const { return m_baseUrl; }
    QString basePath() const { return m_basePath; }
    QStringList services() const;
    const std::vector<std::shared_ptr<const ContractInfo>>& contracts() const { return m_contracts; }
    std::shared_ptr<const ContractInfo> findContract(QStringView route) const;

private:
    QString m_baseUrl;
    QString m_basePath;
    std::vector<std::shared_ptr<const ContractInfo>> m_contracts;
};

// What the module-exception event carries: an exception that left a service operation.
class ModuleExceptionArgs : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ErrorMessage MEMBER errorMessage)
    Q_PROPERTY(QString ErrorClass MEMBER errorClass)
    Q_PROPERTY(QString Service MEMBER service)
    Q_PROPERTY(QString Operation MEMBER operation)
    Q_PROPERTY(int StatusCode MEMBER statusCode)

public:
    using QObject::QObject;
    QString errorMessage;
    QString errorClass;
    QString service;
    QString operation;
    int statusCode = 500;
};

// The REST server component: publishes every registered contract under the base URL, with the
// OpenAPI document at base + "/openapi.json" and the Swagger UI at base + "/SwaggerUI".
// Configure it, attach a dispatcher and start the dispatcher.
class RestServer : public QObject, public HttpRequestHandler {
    Q_OBJECT
    Q_PROPERTY(QString BaseURL READ baseUrl WRITE setBaseUrl)
    Q_PROPERTY(bool OpenAPIEnabled MEMBER openApiEnabled)
    Q_PROPERTY(bool SwaggerUIEnabled MEMBER swaggerUIEnabled)
    Q_PROPERTY(bool SwaggerUITryItOutEnabled MEMBER swaggerUITryItOutEnabled)

public:
    explicit RestServer(QObject* parent = nullptr);
    ~RestServer() override;

    // Attaches the transport (not owned); the dispatcher's Start then serves this server.
    void setDispatcher(HttpDispatcher* dispatcher);
    HttpDispatcher* dispatcher() const { return m_dispatcher; }

    // The URL prefix, "http://+:2002/demo"; takes effect at the next start.
    QString baseUrl() const;
    void setBaseUrl(const QString& url);

    bool openApiEnabled = true;
    bool swaggerUIEnabled = true;
    bool swaggerUITryItOutEnabled = true;
    // Largest JSON request body (413 beyond). Raw bodies are spooled to disk, bounded by the
    // dispatcher's spool budget.
    qint64 maxJsonBodyBytes = 16 * 1024 * 1024;
    // Host names the server answers to besides its own host, localhost, the loopback addresses and
    // this machine's name and addresses; a request naming any other host gets 403.
    QStringList allowedHosts;
    // The secret every request under the base path must carry as "Authorization: Bearer <token>",
    // except the OpenAPI document and the Swagger UI; empty: no check.
    QByteArray bearerToken;

    // The module of the current start; null before the first.
    RestModule* module() const { return m_module.get(); }

    // Events. Module created: on the starting thread, before the dispatcher's start event.
    // Module exception: on the request's thread, before the error answer, for every exception
    // that leaves a service operation. Manager created: this framework makes no object manager.
    std::function<void(RestServer*, RestModule*)> onModuleCreated;
    std::function<void(RestServer*, ModuleExceptionArgs*)> onModuleException;
    std::function<void(RestServer*, QObject*)> onManagerCreated;

    // The OpenAPI 3.0 document of the current module (or of the registry before a start).
    QByteArray openApiDocument() const;

    // HttpRequestHandler. The settings above are read at the start of service.
    QString urlPrefix() const override;
    void serviceStarting() override;
    RequestPlan planRequest(const HttpExchange& exchange) override;
    void handle(HttpExchange& exchange) override;

private:
    struct Route;
    struct Call;
    Route route(const HttpExchange& exchange) const;
    void serveOperation(HttpExchange& exchange, const ContractInfo& contract, const OperationInfo& op, const QByteArray& query);
    bool readArguments(HttpExchange& exchange, const OperationInfo& op, const QByteArray& query, Call& call);
    bool invoke(HttpExchange& exchange, const ContractInfo& contract, const OperationInfo& op, Call& call);
    void writeResult(HttpExchange& exchange, const OperationInfo& op, Call& call);
    void writeObject(HttpExchange& exchange, const QObject* object, bool mayStream);
    void serveSwagger(HttpExchange& exchange, const QString& file);
    void refuseUnauthorized(HttpExchange& exchange);

    // Fixed at the start of service.
    struct Settings {
        qint64 maxJsonBodyBytes = 0;
        bool openApiEnabled = true;
        bool swaggerUIEnabled = true;
        HostAllowlist hosts;
        QHash<QString, SpoolFolderHook> spoolHooks;
        QByteArray realm;
    };
    Settings m_settings;
    BearerAuth m_auth;

    QPointer<HttpDispatcher> m_dispatcher; // null once the dispatcher is gone
    QString m_baseUrl;
    std::unique_ptr<RestModule> m_module;
    QByteArray m_openApi;
    QByteArray m_swaggerIndex;
    QByteArray m_swaggerInitializer;
};

} // namespace vorn::rest
