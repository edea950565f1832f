/*
 * Answers HTTP requests for the registered services, their OpenAPI document and the Swagger UI, as
 * the handler of an HttpDispatcher. serviceStarting() has to run before a request is routed: it
 * copies the public settings and builds the module whose contracts route() searches. planRequest()
 * picks the route and the way the body is received, then handle() acts on that route. An operation
 * passes through readArguments(), invoke() and writeResult(), which share one Call, while a
 * RestOperationContext holds the objects to free after the answer.
 */
#include "RestServer.h"

#include "JsonBodyReader.h"
#include "OpenApi.h"
#include "RequestBody.h"
#include "RestBodyStream.h"
#include "RestJson.h"
#include "RestOperationContext.h"
#include "TransportLog.h"
#include "UrlText.h"
#include "SwaggerAssets.h"

#include "core/FloatText.h"
#include "core/HostPort.h"

#include <QHash>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <limits>

namespace vorn::rest {

namespace {

// 262144 bytes, the mark writeObject() gives the text writer.
constexpr qsizetype kStreamPieceBytes = 256 * 1024; // a JSON answer larger than this is streamed

// ---- answers ----

void answerError(HttpExchange& ex, int status, const QString& code, const QString& message, const HeaderList& extra = {})
{
    ex.writeAnswer(status, kJsonContentType, errorAnswer(code, message), extra);
}

// A log call that fails is counted by the transport's counter, never thrown.
void logFailureSafely(const QObject* owner, const QString& context, const QString& message) noexcept
{
    transport::logError(owner, context, message);
}

// Monotonic time for the failure table, so a change of the system clock neither lengthens nor
// shortens the throttling of a peer.
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- request text ----

struct Authority {
    QString host;
    int port = -1;
};

// "host[:port]" of a Host header or of an origin after its scheme; port -1 when absent.
bool parseAuthority(QStringView text, Authority& out)
{
    // The host is folded to lower case so that callers can compare with ==. The fields are filled
    // even when the text does not parse, so they count only after a true result.
    const HostPort hp = parseHostPort(text);
    out.host = hp.host.toLower();
    out.port = hp.port;
    return hp.ok();
}

// Whether an Origin header names this server as the request reached it (its Host header).
bool isOwnOrigin(const QString& origin, const QString& host)
{
    // Only plain http can match: an https origin is refused, and so is the text "null" that
    // browsers send for an opaque origin.
    constexpr QStringView scheme = u"http://";
    if (!origin.startsWith(scheme, Qt::CaseInsensitive))
        return false;
    Authority o, h;
    if (!parseAuthority(QStringView(origin).mid(scheme.size()), o) || !parseAuthority(host, h))
        return false;
    return o.host == h.host && (o.port < 0 ? 80 : o.port) == (h.port < 0 ? 80 : h.port);
}

// ---- parameter values ----

bool toBool(const QJsonValue& v, bool& out)
{
    // Query values arrive as strings and body members with their JSON type, so both forms are
    // accepted. A JSON number is not: 1 fails where the text "1" is true.
    if (v.isBool()) {
        out = v.toBool();
        return true;
    }
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        if (s.compare(u"true", Qt::CaseInsensitive) == 0 || s == u"1")
            return out = true, true;
        if (s.compare(u"false", Qt::CaseInsensitive) == 0 || s == u"0")
            return out = false, true;
    }
    return false;
}

bool toInt64(const QJsonValue& v, qint64 min, qint64 max, qint64& out)
{
    if (v.isDouble()) {
        // Integers that Qt kept as 64-bit are taken from the variant, because a double has only 53
        // bits of precision: 9007199254740993 would come back as 9007199254740992.
        const QVariant raw = v.toVariant();
        if (raw.typeId() == QMetaType::LongLong) {
            out = raw.toLongLong();
        } else {
            // A number held as a double must be whole, so 2.5 is refused. The limits are -2^63,
            // still allowed, and 2^63, already too large. They are tested before the cast, since
            // casting a double outside the qint64 range is undefined behaviour.
            const double d = v.toDouble();
            if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
                return false;
            out = qint64(d);
        }
    } else if (v.isString()) {
        bool ok = false;
        out = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return false;
    } else {
        return false;
    }
    // The caller's range comes last: for an Int32 parameter 2147483648 converts well but lies
    // above max and fails.
    return out >= min && out <= max;
}

bool toDouble(const QJsonValue& v, double& out)
{
    if (v.isDouble()) {
        out = v.toDouble();
        return true;
    }
    if (v.isString())
        return textToFloat(v.toString().trimmed(), out, u'.');
    return false;
}

// Converts one value into the parameter's storage; false when it does not fit the type.
bool bindValue(const ParamInfo& p, const QJsonValue& v, QVariant& storage, QVariant& variantArg)
{
    // invoke() passes the address of the value inside storage straight to the slot, so each case
    // must store the exact C++ type of the parameter; the cast to int for Int32 is there for that.
    // A Variant goes to variantArg instead, because the slot then expects the address of a
    // QVariant itself.
    switch (p.kind) {
    case ValueKind::String:
        // Nothing is converted to text: the number 5 in a JSON body is refused here, while 5 in a
        // query is a string already and passes.
        if (!v.isString())
            return false;
        storage = v.toString();
        return true;
    case ValueKind::Boolean: {
        bool b = false;
        if (!toBool(v, b))
            return false;
        storage = b;
        return true;
    }
    case ValueKind::Int32: {
        qint64 n = 0;
        if (!toInt64(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n))
            return false;
        storage = int(n);
        return true;
    }
    case ValueKind::Int64: {
        qint64 n = 0;
        if (!toInt64(v, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), n))
            return false;
        storage = n;
        return true;
    }
    case ValueKind::Double: {
        double d = 0;
        if (!toDouble(v, d))
            return false;
        storage = d;
        return true;
    }
    case ValueKind::Variant:
        variantArg = v.toVariant();
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- module ----

RestModule::RestModule(QString baseUrl, QString basePath, std::vector<std::shared_ptr<const ContractInfo>> contracts, QObject* parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_basePath(std::move(basePath)), m_contracts(std::move(contracts))
{
}

RestModule::~RestModule() = default;

QStringList RestModule::services() const
{
    QStringList out;
    for (const auto& c : m_contracts)
        out.append(c->route);
    return out;
}

std::shared_ptr<const ContractInfo> RestModule::findContract(QStringView route) const
{
    // The first match wins when two routes differ only in letter case.
    for (const auto& c : m_contracts)
        if (c->route.compare(route, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

// ---- server ----

RestServer::RestServer(QObject* parent) : QObject(parent) {}

RestServer::~RestServer()
{
    // Another handler may have been set since; the dispatcher is then left alone. Stop() comes
    // before the handler is cleared, while the members of this object still exist.
    if (m_dispatcher && m_dispatcher->handler() == this) {
        m_dispatcher->Stop();
        m_dispatcher->setHandler(nullptr);
    }
}

void RestServer::setDispatcher(HttpDispatcher* dispatcher)
{
    // The old dispatcher is let go only while it still points here, so a handler set by someone
    // else stays. Unlike the destructor, this does not stop it.
    if (m_dispatcher && m_dispatcher->handler() == this)
        m_dispatcher->setHandler(nullptr);
    m_dispatcher = dispatcher;
    if (m_dispatcher)
        m_dispatcher->setHandler(this);
}

QString RestServer::baseUrl() const
{
    return m_baseUrl;
}

void RestServer::setBaseUrl(const QString& url)
{
    m_baseUrl = url;
}

QString RestServer::urlPrefix() const
{
    return m_baseUrl;
}

QByteArray RestServer::openApiDocument() const
{
    // After a start the stored document is returned, so it agrees with what is being served.
    // Before that it is built on each call from the current settings.
    if (m_module)
        return m_openApi;
    const UrlPrefix p = parseUrlPrefix(m_baseUrl);
    return vorn::rest::openApiDocument(ServiceRegistry::instance().contracts(), p.path.mid(1), p.path, !bearerToken.isEmpty());
}

void RestServer::serviceStarting()
{
    // The settings that requests read are copied below, so changing a property such as
    // allowedHosts, bearerToken or maxJsonBodyBytes has no effect on requests until the next
    // start.
    const UrlPrefix p = parseUrlPrefix(m_baseUrl);
    auto module = std::make_unique<RestModule>(m_baseUrl, p.path, ServiceRegistry::instance().contracts());
    // The base path without its leading slash, "/api" giving "api". It also becomes the realm of
    // the authentication challenge.
    const QString title = p.path.isEmpty() ? QStringLiteral("REST") : p.path.mid(1);
    m_openApi = vorn::rest::openApiDocument(module->contracts(), title, p.path, !bearerToken.isEmpty());
    m_swaggerIndex = swaggerIndexPage(p.path, title);
    m_swaggerInitializer = swaggerInitializer(p.path, swaggerUITryItOutEnabled);
    m_settings.maxJsonBodyBytes = maxJsonBodyBytes;
    m_settings.openApiEnabled = openApiEnabled;
    m_settings.swaggerUIEnabled = swaggerUIEnabled;
    m_settings.hosts = HostAllowlist::forServer(p.host, allowedHosts);
    m_settings.spoolHooks = ServiceRegistry::instance().spoolFolderHooks();
    m_settings.realm = title.toUtf8();
    m_auth.setToken(bearerToken);
    // Installed once the settings, documents and token are in place, and before onModuleCreated,
    // so the callback sees the finished state.
    m_module = std::move(module);
    if (onModuleCreated)
        onModuleCreated(this, m_module.get());
}

// Where a request goes: an error answer, the OpenAPI document, a Swagger UI file or an operation.
struct RestServer::Route {
    enum Kind { Error, Unauthorized, OpenApi, Swagger, Operation } kind = Error;
    int status = 404;
    QString code;
    QString message;
    HeaderList extra;
    QString file;
    // Keeps the contract alive while the route travels with the request. op is looked up in this
    // contract, so it must not be used without it.
    std::shared_ptr<const ContractInfo> contract;
    const OperationInfo* op = nullptr;
    QByteArray query;
};

RestServer::Route RestServer::route(const HttpExchange& ex) const
{
    Route r;
    // Fills r and also returns a copy: a caller can return that at once, or drop it as allowed()
    // does and return r later.
    auto error = [&r](int status, const QString& code, const QString& message, HeaderList extra = {}) {
        r.kind = Route::Error;
        r.status = status;
        r.code = code;
        r.message = message;
        r.extra = std::move(extra);
        return r;
    };
    // A page on another domain that resolves to this machine names that domain as its host.
    const QByteArray host = ex.header("Host");
    if (!host.isEmpty() && !m_settings.hosts.allows(QString::fromLatin1(host)))
        return error(403, QStringLiteral("Forbidden"), QStringLiteral("The host \"%1\" is not served here").arg(QString::fromLatin1(host)));
    const QByteArray origin = ex.header("Origin");
    if (!origin.isEmpty() && !isOwnOrigin(QString::fromLatin1(origin), QString::fromLatin1(host)))
        return error(403, QStringLiteral("Forbidden"),
                     QStringLiteral("Requests from the origin \"%1\" are not accepted").arg(QString::fromLatin1(origin)));

    const QByteArray target = ex.target();
    const qsizetype q = target.indexOf('?');
    r.query = q < 0 ? QByteArray() : target.mid(q + 1);
    const QByteArrayView rawPath = q < 0 ? QByteArrayView(target) : QByteArrayView(target).first(q);
    // Used only in messages; the routing goes by the segments below.
    const QString path = percentDecoded(rawPath, false);
    // Segments are split before they are decoded: "%2F" stays inside its segment.
    QStringList segments;
    for (const QByteArray& raw : rawPath.toByteArray().split('/'))
        segments.append(percentDecoded(raw, false));
    // "/api/files/list" splits into an empty segment, api, files and list; the empty one comes
    // from the leading slash.
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    QStringList base = m_module->basePath().split(u'/', Qt::SkipEmptyParts);
    auto notFound = [&] { return error(404, QStringLiteral("NotFound"), QStringLiteral("There is nothing at \"%1\"").arg(path)); };
    if (segments.size() < base.size())
        return notFound();
    for (qsizetype i = 0; i < base.size(); ++i)
        if (segments[i].compare(base[i], Qt::CaseInsensitive) != 0)
            return notFound();
    // With the base "/api" the example leaves files and list, the service and the operation.
    segments.remove(0, base.size());
    // "/api/" leaves one empty segment after the base and is treated like "/api".
    if (segments.size() == 1 && segments[0].isEmpty())
        segments.clear();

    const QByteArray method = ex.method();
    // A false result leaves r filled as a 405 answer whose Allow header names the accepted verb,
    // so the caller just returns r.
    auto allowed = [&](const char* verb) {
        if (method == verb)
            return true;
        error(405, QStringLiteral("MethodNotAllowed"), QStringLiteral("The method %1 is not allowed for \"%2\"").arg(QString::fromLatin1(method), path),
              {{"Allow", verb}});
        return false;
    };
    if (segments.size() == 1 && m_settings.openApiEnabled && segments[0].compare(u"openapi.json", Qt::CaseInsensitive) == 0) {
        if (allowed("GET"))
            r.kind = Route::OpenApi;
        return r;
    }
    if (!segments.isEmpty() && m_settings.swaggerUIEnabled && segments[0].compare(u"SwaggerUI", Qt::CaseInsensitive) == 0
        && segments.size() <= 2) {
        if (allowed("GET")) {
            r.kind = Route::Swagger;
            r.file = segments.size() == 2 ? segments[1] : QString();
        }
        return r;
    }
    // Everything else needs the token, before anything tells which operations exist. The right
    // token is always served: only failures meet the failure table.
    if (m_auth.enabled() && !m_auth.accepts(ex.header("Authorization"))) {
        r.kind = Route::Unauthorized;
        return r;
    }
    if (segments.size() != 2)
        return notFound();
    // An unknown service and an unknown operation of a known service end in the same 404.
    r.contract = m_module->findContract(segments[0]);
    r.op = r.contract ? r.contract->findOperation(segments[1]) : nullptr;
    if (!r.op)
        return notFound();
    if (!allowed(r.op->verb == HttpVerb::Get ? "GET" : "POST"))
        return r;
    if (!r.contract->factory)
        return error(501, QStringLiteral("NotImplemented"), QStringLiteral("The service \"%1\" has no implementation").arg(r.contract->route));
    r.kind = Route::Operation;
    return r;
}

// The one place that sees a request's header before its body is read: the route is computed here,
// once, and carried with the request to handle().
RequestPlan RestServer::planRequest(const HttpExchange& ex)
{
    RequestPlan plan;
    Route r = route(ex);
    if (r.kind != Route::Operation) {
        plan.runInline = true; // an error, the OpenAPI document or a Swagger UI file: no I/O
    } else if (r.op->hasRawBody) {
        plan.body = RequestPlan::Spool;
        // Hooks are found by route and operation name in lower case: operation Upload of the
        // service Files has the key "files/upload". The hook chooses the folder from the parsed
        // query; without one, spoolFolder keeps its default.
        const auto hook = m_settings.spoolHooks.constFind((r.contract->route + u'/' + r.op->name).toLower());
        if (hook != m_settings.spoolHooks.constEnd() && *hook)
            plan.spoolFolder = (*hook)(parseQuery(r.query));
    } else if (r.op->hasBodyParams) {
        plan.body = RequestPlan::Buffer;
        plan.limit = m_settings.maxJsonBodyBytes;
    } else {
        // With no body to receive, the isShort flag alone decides. The same flag makes
        // writeResult() keep an object answer in one piece.
        plan.runInline = r.op->isShort;
    }
    // Moved last, since the lines above still read r.
    plan.route = std::move(r);
    return plan;
}

void RestServer::handle(HttpExchange& ex)
{
    // Made first, so that current() is set during the whole handling; its destructor frees the
    // managed objects on every way out.
    RestOperationContext context(ex);
    // The cast gives null when the request carries no Route, and only then is route() run here. A
    // planned route is used by reference, not copied.
    const Route* planned = std::any_cast<Route>(&ex.route());
    const Route computed = planned ? Route() : route(ex); // a transport that plans nothing
    const Route& r = planned ? *planned : computed;
    switch (r.kind) {
    case Route::Error:
        answerError(ex, r.status, r.code, r.message, r.extra);
        return;
    case Route::Unauthorized:
        refuseUnauthorized(ex);
        return;
    case Route::OpenApi:
        ex.writeAnswer(200, kJsonContentType, m_openApi);
        return;
    case Route::Swagger:
        serveSwagger(ex, r.file);
        return;
    case Route::Operation:
        serveOperation(ex, *r.contract, *r.op, r.query);
        return;
    }
}

// 401 with the challenge, or 429 while the peer is throttled. The body is never read: a connection
// that announced one ends after the answer.
void RestServer::refuseUnauthorized(HttpExchange& ex)
{
    if (ex.hasBody())
        ex.closeAfterAnswer();
    const PeerKey peer = PeerKey::of(ex.peerIp());
    // The failure is recorded before the answer is chosen, so attempts made while the peer is
    // throttled reach the table too.
    const BearerAuth::Failure failure = m_auth.fail(peer, steadyMs());
    if (failure.throttledAt > 0)
        transport::logWarning(this, QStringLiteral("Authentication"),
                              QStringLiteral("%1 failed authentications from %2 within a minute").arg(failure.throttledAt).arg(peer.text()));
    if (failure.throttled) {
        answerError(ex, 429, QStringLiteral("TooManyRequests"), QStringLiteral("Too many failed authentications; try again later"));
        return;
    }
    answerError(ex, 401, QStringLiteral("Unauthorized"), QStringLiteral("Authentication required"),
                {{"WWW-Authenticate", "Bearer realm=\"" + m_settings.realm + '"'}});
}

void RestServer::serveSwagger(HttpExchange& ex, const QString& file)
{
    // The bare "/SwaggerUI" has no file name and gets the index page.
    if (file.isEmpty() || file.compare(u"index.html", Qt::CaseInsensitive) == 0) {
        ex.writeAnswer(200, "text/html; charset=utf-8", m_swaggerIndex);
        return;
    }
    if (file == u"swagger-initializer.js") {
        ex.writeAnswer(200, "application/javascript; charset=utf-8", m_swaggerInitializer);
        return;
    }
    QByteArray content, type;
    if (!swaggerAsset(file, content, type)) {
        answerError(ex, 404, QStringLiteral("NotFound"), QStringLiteral("There is nothing at \"%1\"").arg(file));
        return;
    }
    // These files may be cached for an hour. The index and the initializer go out without this
    // header: they are made from the base path and settings at each start and can change with
    // them.
    ex.writeAnswer(200, type, content, {{"Cache-Control", "max-age=3600"}});
}

// The arguments of one call and what they refer to.
struct RestServer::Call {
    // Entry i of both vectors belongs to parameter i, and the one its kind does not use stays an
    // invalid QVariant. invoke() takes addresses into them, so readArguments() gives them their
    // full size and they must not grow during the call.
    std::vector<QVariant> storage;
    std::vector<QVariant> variantArgs;
    std::unique_ptr<RestBodyStream> bodyStream;
    QIODevice* bodyDevice = nullptr;
    QVariant result;
    QVariant variantResult;
    std::unique_ptr<QObject> service;
};

void RestServer::serveOperation(HttpExchange& ex, const ContractInfo& contract, const OperationInfo& op, const QByteArray& query)
{
    Call call;
    // A failed readArguments() has already sent its error answer. So has a failed invoke(), which
    // skips only writeResult(), as there are still objects to free.
    if (!readArguments(ex, op, query, call))
        return;
    if (invoke(ex, contract, op, call))
        writeResult(ex, contract, op, call);
    // Done by hand because the context outlives call: left to its destructor, the managed objects
    // would be freed after the service object that they may refer to.
    RestOperationContext::current()->managedObjects().freeAll();
    call.bodyStream.reset();
    call.service.reset();
}

// Binds the parameters from the query, the members of a JSON body, or the raw body; answers 400
// or 413 and returns false when they do not bind.
bool RestServer::readArguments(HttpExchange& ex, const OperationInfo& op, const QByteArray& query, Call& call)
{
    const std::size_t n = op.params.size();
    call.storage.resize(n);
    call.variantArgs.resize(n);
    QHash<QString, QString> queryValues;
    if (std::any_of(op.params.begin(), op.params.end(), [](const ParamInfo& p) { return p.source == ParamSource::Query; }))
        queryValues = parseQuery(query);
    QHash<QString, QJsonValue> members; // folded name -> value, the first of names that differ in case
    if (op.hasBodyParams) {
        const QByteArray& body = ex.body().bytes(); // received whole before the operation runs
        // An empty or blank body is no error in itself: members stays empty, and a body parameter
        // is then reported as missing.
        if (!body.trimmed().isEmpty()) {
            QStringList wanted;
            for (const ParamInfo& p : op.params)
                if (p.source == ParamSource::Body)
                    wanted.append(p.name.toLower());
            if (!readJsonMembers(body, wanted, members)) {
                answerError(ex, 400, QStringLiteral("BadRequest"), QStringLiteral("The request body is not a JSON object"));
                return false;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const ParamInfo& p = op.params[i];
        if (p.source == ParamSource::RawBody) {
            call.bodyStream = std::make_unique<RestBodyStream>(ex.body());
            call.bodyDevice = call.bodyStream.get();
            continue;
        }
        // Undefined marks a name that was not sent. A JSON null is treated the same below, so a
        // query or body parameter cannot be left out.
        QJsonValue value = QJsonValue::Undefined;
        if (p.source == ParamSource::Query) {
            auto it = queryValues.constFind(p.name.toLower());
            if (it != queryValues.constEnd())
                value = *it;
        } else {
            value = members.value(p.name.toLower(), QJsonValue::Undefined);
        }
        if (value.isUndefined() || value.isNull()) {
            answerError(ex, 400, QStringLiteral("BadRequest"), QStringLiteral("Missing value for parameter \"%1\"").arg(p.name));
            return false;
        }
        if (!bindValue(p, value, call.storage[i], call.variantArgs[i])) {
            answerError(ex, 400, QStringLiteral("BadRequest"), QStringLiteral("Invalid value for parameter \"%1\"").arg(p.name));
            return false;
        }
    }
    return true;
}

// Makes the implementation object and calls the operation; an exception that leaves it raises the
// module-exception event and answers 500. False when there is no result to write.
bool RestServer::invoke(HttpExchange& ex, const ContractInfo& contract, const OperationInfo& op, Call& call)
{
    const std::size_t n = op.params.size();
    // The argument array of Qt's meta-call: entry 0 receives the return value and entry i + 1
    // points to parameter i, so two parameters need three entries. For Void entry 0 stays null and
    // no result is stored.
    std::vector<void*> argv(n + 1, nullptr);
    if (op.resultKind == ValueKind::Variant)
        argv[0] = &call.variantResult;
    else if (op.resultKind != ValueKind::Void) {
        // A default value of the result type gives the slot a place to write its result; for an
        // object or stream this is a null pointer until then.
        call.result = QVariant(op.resultType);
        argv[0] = call.result.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const ParamInfo& p = op.params[i];
        // The slot reads its parameter through this address, so it is the address of the QIODevice
        // pointer, not the pointer itself.
        if (p.source == ParamSource::RawBody)
            argv[i + 1] = &call.bodyDevice;
        else if (p.kind == ValueKind::Variant)
            argv[i + 1] = &call.variantArgs[i];
        else
            argv[i + 1] = call.storage[i].data();
    }
    // One implementation object per request, freed after the answer and the managed objects.
    try {
        call.service.reset(contract.factory());
        if (!call.service)
            throw Exception(QStringLiteral("The implementation of %1 could not be made").arg(contract.name));
        // A direct call on this thread, so an exception from the operation reaches the catch
        // below. methodIndex() counts from the topmost base class, which is the index
        // qt_metacall() expects.
        call.service->qt_metacall(QMetaObject::InvokeMetaMethod, op.method.methodIndex(), argv.data());
        return true;
    } catch (...) {
        answerFailure(ex, contract.route, op);
        return false;
    }
}

// The answer to an operation that threw; called from a catch block, with the exception in flight.
void RestServer::answerFailure(HttpExchange& ex, const QString& route, const OperationInfo& op)
{
    ModuleExceptionArgs args;
    try {
        // Rethrows the exception in flight to learn its type; with none in flight this would end
        // the program.
        throw;
    } catch (const std::exception& e) {
        args.errorMessage = exceptionMessage(e);
        args.errorClass = exceptionClassName(e);
    } catch (...) {
        args.errorMessage = QStringLiteral("Unknown exception");
        args.errorClass = QStringLiteral("Exception");
    }
    args.service = route;
    args.operation = op.name;
    if (onModuleException) {
        try {
            // The handler runs before the answer is built from args, so whatever it changes there
            // shows in the answer. An exception of its own is logged and does not prevent the
            // answer.
            onModuleException(this, &args);
        } catch (const std::exception& he) {
            logFailureSafely(this, QStringLiteral("ModuleException handler"), exceptionMessage(he));
        } catch (...) {
            logFailureSafely(this, QStringLiteral("ModuleException handler"), QStringLiteral("unknown exception"));
        }
    }
    answerError(ex, 500, errorCodeOf(args.errorClass), args.errorMessage);
}

// An object answer: whole when it is small, else streamed in chunks as it is written, so a large
// listing never sits whole in memory. The bytes of the body are the same either way.
void RestServer::writeObject(HttpExchange& ex, const QObject* object, bool mayStream)
{
    JsonTextWriter w;
    std::unique_ptr<JsonSink> sink;
    if (mayStream)
        w.setSink(
            [&](QByteArray text) {
                // Opened with the first piece, so a small answer never starts a stream. From then
                // on the status is 200, and a later failure can only cut the body.
                if (!sink)
                    sink = ex.streamJson(200, kJsonContentType);
                // False, also when no stream could be opened, makes the writer throw Stopped,
                // which is caught below.
                return sink && sink->write(std::move(text));
            },
            kStreamPieceBytes);
    try {
        writeObjectAnswer(w, object);
    } catch (const JsonTextWriter::Stopped&) {
        ex.closeAfterAnswer(); // the client is gone or too slow; the answer is cut
        return;
    } catch (...) {
        // Items produced while writing failed: an error answer when nothing was sent yet, else
        // the connection is cut.
        if (sink)
            sink->abort();
        // Goes on to writeResult(), which chooses between an error answer and ending the
        // connection.
        throw;
    }
    if (!sink) {
        ex.writeAnswer(200, kJsonContentType, w.take());
        return;
    }
    // The writer still holds what came after the last piece: with pieces of about 256 KB, a 600 KB
    // answer leaves about 88 KB. finish() is skipped when this write fails.
    if (sink->write(w.take()))
        sink->finish();
}

void RestServer::writeResult(HttpExchange& ex, const ContractInfo& contract, const OperationInfo& op, Call& call)
{
    RestOperationContext& context = *RestOperationContext::current();
    // What is thrown while the answer is written ends in the catch below: a 500 answer as long as
    // nothing was answered, otherwise the end of the connection.
    try {
        switch (op.resultKind) {
        case ValueKind::Void:
            ex.writeAnswer(204, {}, {});
            break;
        case ValueKind::Object: {
            // The variant holds the pointer itself, so data() is the address of a QObject pointer.
            QObject* object = *static_cast<QObject**>(call.result.data());
            if (!object) {
                answerError(ex, 404, QStringLiteral("NotFound"), QStringLiteral("Requested entity does not exist"));
                break;
            }
            // Registered before the writing, so it is freed even when that throws. An object the
            // operation has registered itself is not entered twice.
            context.managedObjects().add(object);
            writeObject(ex, object, !op.isShort);
            break;
        }
        case ValueKind::Stream: {
            // The device goes to the transport, which sends it at the client's pace and frees it.
            std::unique_ptr<QIODevice> device(*static_cast<QIODevice**>(call.result.data()));
            if (device) {
                // From here the unique_ptr is the sole owner. Left among the managed objects, the
                // device would be freed when serveOperation() ends; left with its parent, it would
                // be deleted along with that.
                context.managedObjects().release(device.get());
                device->setParent(nullptr);
                if (device.get() == call.bodyDevice)
                    device.release(); // the request body itself: the framework frees it
            }
            if (device && !device->isOpen())
                device->open(QIODevice::ReadOnly);
            // A null result also ends here, and so does the request body handed back as the
            // result, since device is empty by now.
            if (!device || !device->isReadable()) {
                ex.writeAnswer(204, {}, {});
                break;
            }
            // A sequential device has no size to announce, so its length is passed as -1.
            if (device->isSequential()) {
                if (device->atEnd() && device->bytesAvailable() == 0)
                    ex.writeAnswer(204, {}, {});
                else
                    ex.sendStream(200, "application/octet-stream", std::move(device), -1);
                break;
            }
            // Counted from the current position: a device of 1000 bytes at position 200 leaves
            // 800. A position past the end gives 0 instead of a negative length.
            const qint64 length = std::max<qint64>(0, device->size() - device->pos());
            if (length == 0)
                ex.writeAnswer(204, {}, {});
            else
                ex.sendStream(200, "application/octet-stream", std::move(device), length);
            break;
        }
        case ValueKind::Variant:
            ex.writeAnswer(200, kJsonContentType, valueAnswer(call.variantResult));
            break;
        default:
            // The remaining result kinds are wrapped the same way: an integer result of 7 answers
            // {"value": 7}.
            ex.writeAnswer(200, kJsonContentType, valueAnswer(call.result));
            break;
        }
    } catch (...) {
        // An answer produced while it is written (a listing) can fail like the operation itself.
        if (!ex.answered())
            answerFailure(ex, contract.route, op);
        else
            ex.closeAfterAnswer();
    }
}

} // namespace vorn::rest
