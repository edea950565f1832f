#pragma once

#include "RestErrors.h"

#include "core/ClassRegistry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaMethod>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class QObject;

namespace vorn::rest {

// A service contract is a QObject class that declares Q_CLASSINFO("ServiceContract", "") (the value,
// when not empty, replaces the route segment). Its operations are its own public Q_INVOKABLE
// methods; the route segment is the class name without its leading "I". Further attributes:
//   Q_CLASSINFO("HttpGet",  "Op1,Op2")            operations answered on GET (default: POST)
//   Q_CLASSINFO("HttpPost", "Op3")                operations answered on POST
//   Q_CLASSINFO("FromQuery", "Op1.param,param2")  parameters taken from the URL query; an entry
//                                                 without "Op." applies to every operation
//   Q_CLASSINFO("ShortOperations", "Op1")         operations that do no file I/O of unknown size
//                                                 and take no body: run on the I/O thread
//   Q_CLASSINFO("SpoolFolderHook", "Op4")         raw body operations whose body is spooled to the
//                                                 folder the contract's hook names (setSpoolFolderHook)
// Every operation these lists name must be declared (a renamed one fails the registration).
// Parameters of GET operations come from the query, those of POST operations from the members of
// one JSON object body; a QIODevice* parameter is the raw request body, received whole (spooled to a
// file) before the operation runs.
// Parameter types: QString, bool, int, qint64, double, QVariant, QIODevice*.
// Result types: void, QString, bool, int, qint64, double, QVariant, QIODevice* (a stream answer)
// and pointers to QObject classes (an object answer).
// An implementation derives from its contract and overrides the (virtual) operations.

enum class HttpVerb { Get, Post };
enum class ParamSource { Body, Query, RawBody };
enum class ValueKind { Void, String, Boolean, Int32, Int64, Double, Variant, Object, Stream };

struct ParamInfo {
    QString name;
    QMetaType type;
    ValueKind kind = ValueKind::String;
    ParamSource source = ParamSource::Body;
};

struct OperationInfo {
    QString name;
    HttpVerb verb = HttpVerb::Post;
    QMetaMethod method;
    std::vector<ParamInfo> params;
    ValueKind resultKind = ValueKind::Void;
    QMetaType resultType;
    const QMetaObject* resultClass = nullptr; // object and stream results
    bool hasBodyParams = false;
    bool hasRawBody = false;
    bool isShort = false;
    bool spoolFolderHook = false; // listed in "SpoolFolderHook"
};

// Where a raw body is spooled for one request: a folder from the request's query parameters
// (names in lower case, values decoded), or empty for the server's spool folder. Called on an I/O
// thread before the body is read: it must not block (no path a client named is opened).
using SpoolFolderHook = std::function<QString(const QHash<QString, QString>& query)>;

struct ContractInfo {
    QString name;  // class name, "IFileService"
    QString route; // path segment, "FileService"
    const QMetaObject* meta = nullptr;
    std::vector<OperationInfo> operations; // declaration order
    const QMetaObject* implementation = nullptr;
    std::function<QObject*()> factory; // empty while no implementation is registered

    const OperationInfo* findOperation(QStringView name) const; // letter case ignored
};

// Process-wide registry of contracts and their implementations. Thread-safe.
class ServiceRegistry {
public:
    static ServiceRegistry& instance();

    // A contract, or an implementation made through its Q_INVOKABLE default constructor.
    void registerServiceType(const QMetaObject* meta);
    // An implementation made by the factory; registers its contract when needed.
    void registerImplementation(const QMetaObject* meta, std::function<QObject*()> factory);

    // Snapshot, in registration order.
    std::vector<std::shared_ptr<const ContractInfo>> contracts() const;
    // By route segment, letter case ignored; null when none.
    std::shared_ptr<const ContractInfo> findContract(QStringView route) const;

    // The spool folder hook of the operations the contract (of an implementation class, too)
    // lists under "SpoolFolderHook". Throws ERestRegistrationError when it lists none or cannot be
    // published. An empty hook removes it.
    void setSpoolFolderHook(const QMetaObject* contract, SpoolFolderHook hook);
    // Snapshot: "route/operation" in lower case -> hook.
    QHash<QString, SpoolFolderHook> spoolFolderHooks() const;

    // Forgets everything registered (for tests).
    void clear();

    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

private:
    ServiceRegistry();
    ~ServiceRegistry();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The contract class meta is or derives from (the nearest class declaring "ServiceContract");
// null when none.
const QMetaObject* contractOf(const QMetaObject* meta);

// The description of a contract class (one that declares "ServiceContract"), without registering
// it; throws ERestRegistrationError for what the framework cannot publish.
std::shared_ptr<ContractInfo> describeContract(const QMetaObject* contract);

// Registers a contract (by its meta object) or an implementation class.
void RegisterServiceType(const QMetaObject* meta);

template <class T>
void RegisterServiceType()
{
    if constexpr (std::is_abstract_v<T> || !std::is_default_constructible_v<T>)
        ServiceRegistry::instance().registerServiceType(&T::staticMetaObject);
    else if (contractOf(&T::staticMetaObject) == &T::staticMetaObject)
        ServiceRegistry::instance().registerServiceType(&T::staticMetaObject);
    else
        ServiceRegistry::instance().registerImplementation(&T::staticMetaObject, [] { return static_cast<QObject*>(vorn::create<T>()); });
}

} // namespace vorn::rest
