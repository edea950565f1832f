/*
 * Turns the meta-object data of Qt classes into contract descriptions and keeps them in a registry
 * shared by the process. A class is first traced to the contract it declares or inherits. Its
 * class info entries and invokable methods then decide route, verbs and parameter sources, and
 * whatever cannot be mapped ends in an ERestRegistrationError. One mutex guards the stored
 * contracts and the spool hooks, and readers get copies or shared pointers. Attaching an
 * implementation swaps in a new entry, so descriptions already handed out do not change.
 */
#include "ServiceRegistry.h"

#include "core/ClassRegistry.h"
#include "core/Properties.h"

#include <QIODevice>
#include <QMetaClassInfo>
#include <QObject>

#include <mutex>

namespace vorn::rest {

// Drops the leading E only when a capital follows: "ENotFound" gives "NotFound", while "Error" and
// a lone "E" come back as they are.
QString errorCodeOf(const QString& exceptionClassName)
{
    if (exceptionClassName.size() > 1 && exceptionClassName.at(0) == u'E' && exceptionClassName.at(1).isUpper())
        return exceptionClassName.mid(1);
    return exceptionClassName;
}

// Ignores case. The result points into this contract's operation list, so it is valid only while
// the contract lives and the list is not changed.
const OperationInfo* ContractInfo::findOperation(QStringView name) const
{
    for (const OperationInfo& op : operations)
        if (op.name.compare(name, Qt::CaseInsensitive) == 0)
            return &op;
    return nullptr;
}

namespace {

// Index of a class info entry that meta declares itself (not inherited); -1 when none.
int ownClassInfo(const QMetaObject* meta, const char* name)
{
    // Starting at the offset skips inherited entries. Without that, an implementation would seem
    // to declare its base's ServiceContract and contractOf would stop at the wrong class.
    for (int i = meta->classInfoOffset(); i < meta->classInfoCount(); ++i)
        if (qstrcmp(meta->classInfo(i).name(), name) == 0)
            return i;
    return -1;
}

// Collects the comma-separated names of every own entry called name. Repeated entries add up: "A,
// B" and "C" give A, B, C; blanks and empty parts are dropped.
QStringList ownAttribute(const QMetaObject* meta, const char* name)
{
    QStringList out;
    for (int i = meta->classInfoOffset(); i < meta->classInfoCount(); ++i) {
        if (qstrcmp(meta->classInfo(i).name(), name) != 0)
            continue;
        for (const QString& part : QString::fromUtf8(meta->classInfo(i).value()).split(u',', Qt::SkipEmptyParts))
            if (!part.trimmed().isEmpty())
                out.append(part.trimmed());
    }
    return out;
}

bool listed(const QStringList& list, const QString& name)
{
    return list.contains(name, Qt::CaseInsensitive);
}

// Sets cls only for pointers to QObject classes and leaves it null for the other kinds. Void
// passes here because results may have it; describeContract refuses it for parameters. Types
// outside this list throw.
ValueKind kindOf(QMetaType type, const QMetaObject** cls)
{
    *cls = nullptr;
    switch (type.id()) {
    case QMetaType::Void:
        return ValueKind::Void;
    case QMetaType::QString:
        return ValueKind::String;
    case QMetaType::Bool:
        return ValueKind::Boolean;
    case QMetaType::Int:
        return ValueKind::Int32;
    case QMetaType::LongLong:
        return ValueKind::Int64;
    case QMetaType::Double:
        return ValueKind::Double;
    case QMetaType::QVariant:
        return ValueKind::Variant;
    default:
        break;
    }
    if (type.flags().testFlag(QMetaType::PointerToQObject) && type.metaObject()) {
        *cls = type.metaObject();
        return inheritsFrom(*cls, &QIODevice::staticMetaObject) ? ValueKind::Stream : ValueKind::Object;
    }
    throw ERestRegistrationError(QStringLiteral("Unsupported type \"%1\"").arg(QString::fromLatin1(type.name())));
}

} // namespace

// Builds a fresh description without storing it. The marker must stand on meta itself, so an
// implementing class is refused here and callers go through contractOf first.
std::shared_ptr<ContractInfo> describeContract(const QMetaObject* meta)
{
    if (!meta || ownClassInfo(meta, "ServiceContract") < 0)
        throw ERestRegistrationError(QStringLiteral("%1 is no service contract").arg(meta ? vornClassName(meta) : QString()));
    auto c = std::make_shared<ContractInfo>();
    c->meta = meta;
    c->name = vornClassName(meta);
    const QString routeValue = QString::fromUtf8(meta->classInfo(ownClassInfo(meta, "ServiceContract")).value()).trimmed();
    if (!routeValue.isEmpty())
        c->route = routeValue;
    else if (c->name.size() > 1 && c->name.at(0) == u'I')
        c->route = c->name.mid(1);
    else
        c->route = c->name;

    const QStringList gets = ownAttribute(meta, "HttpGet");
    const QStringList posts = ownAttribute(meta, "HttpPost");
    const QStringList fromQuery = ownAttribute(meta, "FromQuery");
    const QStringList shortOps = ownAttribute(meta, "ShortOperations");
    const QStringList spoolHooked = ownAttribute(meta, "SpoolFolderHook");

    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        // Leaves only public Q_INVOKABLE methods; signals and slots have other method types and
        // are not published.
        if (m.methodType() != QMetaMethod::Method || m.access() != QMetaMethod::Public)
            continue;
        if (m.attributes() & QMetaMethod::Cloned)
            continue; // moc's copies for default arguments
        OperationInfo op;
        op.name = QString::fromLatin1(m.name());
        const QString where = c->name + u'.' + op.name;
        // The lookup ignores case, so overloads are refused, and so are names such as "Load" and
        // "load". This keeps a later findOperation unambiguous.
        if (c->findOperation(op.name))
            throw ERestRegistrationError(QStringLiteral("Operation \"%1\" is declared twice").arg(where));
        op.method = m;
        // POST is the default and also wins when an operation is listed under both attributes.
        op.verb = listed(gets, op.name) && !listed(posts, op.name) ? HttpVerb::Get : HttpVerb::Post;
        op.isShort = listed(shortOps, op.name);
        op.spoolFolderHook = listed(spoolHooked, op.name);
        // kindOf knows only the type, so its error is rethrown with the operation's name in front.
        try {
            op.resultType = m.returnMetaType();
            op.resultKind = kindOf(op.resultType, &op.resultClass);
        } catch (const ERestRegistrationError& e) {
            throw ERestRegistrationError(QStringLiteral("%1: result: %2").arg(where, e.message()));
        }
        const QList<QByteArray> names = m.parameterNames();
        for (int p = 0; p < m.parameterCount(); ++p) {
            ParamInfo param;
            param.name = QString::fromLatin1(names.value(p));
            if (param.name.isEmpty())
                throw ERestRegistrationError(QStringLiteral("%1: parameter %2 has no name").arg(where).arg(p + 1));
            param.type = m.parameterMetaType(p);
            const QMetaObject* cls = nullptr;
            try {
                param.kind = kindOf(param.type, &cls);
            } catch (const ERestRegistrationError& e) {
                throw ERestRegistrationError(QStringLiteral("%1.%2: %3").arg(where, param.name, e.message()));
            }
            // A stream parameter must be declared as exactly QIODevice*. A derived class also gets
            // the kind Stream, which is accepted for results but not here.
            if (param.kind == ValueKind::Object || param.kind == ValueKind::Void
                || (param.kind == ValueKind::Stream && cls != &QIODevice::staticMetaObject))
                throw ERestRegistrationError(QStringLiteral("%1.%2: unsupported parameter type \"%3\"")
                                                 .arg(where, param.name, QString::fromLatin1(param.type.name())));
            if (param.kind == ValueKind::Stream) {
                if (op.hasRawBody)
                    throw ERestRegistrationError(QStringLiteral("%1: only one parameter can take the body").arg(where));
                param.source = ParamSource::RawBody;
                // FromQuery accepts two forms: "page" covers that parameter in every operation of
                // the contract, "List.page" only in List. GET operations take all their non-stream
                // parameters from the query; what remains is read from the JSON body.
                op.hasRawBody = true;
            } else if (op.verb == HttpVerb::Get || listed(fromQuery, param.name) || listed(fromQuery, op.name + u'.' + param.name)) {
                param.source = ParamSource::Query;
            } else {
                param.source = ParamSource::Body;
                op.hasBodyParams = true;
            }
            op.params.push_back(param);
        }
        if (op.hasRawBody && op.hasBodyParams)
            throw ERestRegistrationError(QStringLiteral("%1: a raw body parameter leaves no room for JSON body parameters").arg(where));
        // Only a stream can lead here, since the other parameters of a GET never get the body as
        // their source.
        if (op.hasRawBody && op.verb == HttpVerb::Get)
            throw ERestRegistrationError(QStringLiteral("%1: a GET operation takes no body").arg(where));
        if (op.spoolFolderHook && !op.hasRawBody)
            throw ERestRegistrationError(QStringLiteral("%1: a spool folder hook needs a raw body parameter").arg(where));
        // An operation with a raw body is never short, even when ShortOperations lists it.
        if (op.hasRawBody)
            op.isShort = false;
        c->operations.push_back(std::move(op));
    }
    // Catches misspelt operation names, which would otherwise have no effect. FromQuery is not
    // among them because its entries name parameters.
    for (const char* attribute : {"HttpGet", "HttpPost", "ShortOperations", "SpoolFolderHook"})
        for (const QString& name : ownAttribute(meta, attribute))
            if (!c->findOperation(name))
                throw ERestRegistrationError(QStringLiteral("%1: %2 names \"%3\", which is no operation")
                                                 .arg(c->name, QString::fromLatin1(attribute), name));
    return c;
}

// Returns the nearest class, from meta upwards, that declares ServiceContract itself. A contract
// yields itself, an implementation its base, and null input yields null.
const QMetaObject* contractOf(const QMetaObject* meta)
{
    for (const QMetaObject* m = meta; m; m = m->superClass())
        if (ownClassInfo(m, "ServiceContract") >= 0)
            return m;
    return nullptr;
}

// Entries are unique by meta-object and, ignoring case, by route. Once stored, a ContractInfo is
// replaced rather than modified.
struct ServiceRegistry::Impl {
    mutable std::mutex lock;
    std::vector<std::shared_ptr<ContractInfo>> contracts;
    // Keyed by lower-case route and operation, as in "orders/upload".
    QHash<QString, SpoolFolderHook> spoolHooks;

    // Finds the contract or describes and adds it. The caller must already hold the lock, which is
    // not recursive. A throw leaves the list as it was.
    std::shared_ptr<ContractInfo> contractLocked(const QMetaObject* meta)
    {
        for (auto& c : contracts)
            if (c->meta == meta)
                return c;
        auto c = describeContract(meta);
        for (auto& other : contracts)
            if (other->route.compare(c->route, Qt::CaseInsensitive) == 0)
                throw ERestRegistrationError(QStringLiteral("Contracts %1 and %2 share the route \"%3\"").arg(other->name, c->name, c->route));
        contracts.push_back(c);
        return c;
    }
};

ServiceRegistry::ServiceRegistry() : d(std::make_unique<Impl>()) {}
ServiceRegistry::~ServiceRegistry() = default;

ServiceRegistry& ServiceRegistry::instance()
{
    static ServiceRegistry* registry = new ServiceRegistry; // lives to the end of the process
    return *registry;
}

// Takes either a contract, which is then listed without an implementation, or an implementing
// class, which gets a factory built on its default constructor.
void ServiceRegistry::registerServiceType(const QMetaObject* meta)
{
    const QMetaObject* contract = contractOf(meta);
    if (!contract)
        throw ERestRegistrationError(QStringLiteral("%1 is no service contract and implements none").arg(vornClassName(meta)));
    if (contract == meta) {
        // The lock is taken in this branch only; registerImplementation locks the same mutex
        // itself and would deadlock if it were held here.
        std::lock_guard guard(d->lock);
        d->contractLocked(meta);
        return;
    }
    bool constructible = false;
    // The meta-object lists only Q_INVOKABLE constructors. One whose arguments all have defaults
    // counts too, through the clone moc adds without parameters.
    for (int i = 0; i < meta->constructorCount(); ++i)
        constructible = constructible || meta->constructor(i).parameterCount() == 0;
    if (!constructible)
        throw ERestRegistrationError(QStringLiteral("%1 has no Q_INVOKABLE default constructor").arg(vornClassName(meta)));
    // Each call makes a new object and, if the class has an invokable afterConstruction, runs it
    // on the calling thread before returning the object.
    registerImplementation(meta, [meta] {
        QObject* object = meta->newInstance();
        if (object && meta->indexOfMethod("afterConstruction()") >= 0)
            QMetaObject::invokeMethod(object, "afterConstruction", Qt::DirectConnection);
        return object;
    });
}

// Adds the contract if it is not yet known. Registering the same class again replaces its factory;
// a second class for the same contract throws.
void ServiceRegistry::registerImplementation(const QMetaObject* meta, std::function<QObject*()> factory)
{
    const QMetaObject* contract = contractOf(meta);
    if (!contract || contract == meta)
        throw ERestRegistrationError(QStringLiteral("%1 implements no service contract").arg(vornClassName(meta)));
    std::lock_guard guard(d->lock);
    auto c = d->contractLocked(contract);
    if (c->implementation && c->implementation != meta)
        throw ERestRegistrationError(QStringLiteral("%1 already has the implementation %2").arg(c->name, vornClassName(c->implementation)));
    // Published snapshots stay unchanged: replace the entry.
    auto updated = std::make_shared<ContractInfo>(*c);
    updated->implementation = meta;
    updated->factory = std::move(factory);
    // Swaps the pointer in place, so the order of the contracts stays the same.
    for (auto& entry : d->contracts)
        if (entry == c)
            entry = updated;
}

// The copied list is a snapshot: later registrations or a clear do not alter it, and its pointers
// keep the descriptions alive.
std::vector<std::shared_ptr<const ContractInfo>> ServiceRegistry::contracts() const
{
    std::lock_guard guard(d->lock);
    return {d->contracts.begin(), d->contracts.end()};
}

std::shared_ptr<const ContractInfo> ServiceRegistry::findContract(QStringView route) const
{
    std::lock_guard guard(d->lock);
    for (auto& c : d->contracts)
        if (c->route.compare(route, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void ServiceRegistry::clear()
{
    std::lock_guard guard(d->lock);
    d->contracts.clear();
    d->spoolHooks.clear();
}

// Sets one hook for all operations the contract lists under SpoolFolderHook; an empty hook removes
// them. The contract need not be registered, as it is described afresh here.
void ServiceRegistry::setSpoolFolderHook(const QMetaObject* contract, SpoolFolderHook hook)
{
    const QMetaObject* meta = contractOf(contract);
    if (!meta)
        throw ERestRegistrationError(QStringLiteral("%1 is no service contract and implements none").arg(vornClassName(contract)));
    const auto c = describeContract(meta);
    std::lock_guard guard(d->lock);
    bool any = false;
    for (const OperationInfo& op : c->operations) {
        if (!op.spoolFolderHook)
            continue;
        any = true;
        // Route "Orders" and operation "Upload" give "orders/upload". QHash compares keys exactly,
        // so a lookup must build its key the same way.
        const QString key = (c->route + u'/' + op.name).toLower();
        if (hook)
            d->spoolHooks.insert(key, hook);
        else
            d->spoolHooks.remove(key);
    }
    // Nothing has been changed when this throws, because the loop skipped every operation.
    if (!any)
        throw ERestRegistrationError(QStringLiteral("%1 lists no operation under SpoolFolderHook").arg(c->name));
}

// Returns a copy, so hooks set or removed later do not show up in it.
QHash<QString, SpoolFolderHook> ServiceRegistry::spoolFolderHooks() const
{
    std::lock_guard guard(d->lock);
    return d->spoolHooks;
}

void RegisterServiceType(const QMetaObject* meta)
{
    ServiceRegistry::instance().registerServiceType(meta);
}

} // namespace vorn::rest
