/*
 * Turns the registered contracts into an indented OpenAPI JSON document. openApiDocument walks the
 * contracts and asks one Builder for the entry of each operation. While it describes parameters
 * and results, the Builder collects the schemas of the classes it meets, and the entries only
 * refer to them by name. The components section can therefore be put together only after the last
 * operation has been described. classSchema and typeSchema call each other for nested classes, and
 * the set of classes already begun ends that recursion.
 */
#include "OpenApi.h"

#include "RestJson.h"

#include "core/ClassRegistry.h"
#include "core/ValueTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QObject>
#include <QSet>

namespace vorn::rest {

namespace {

// Only builds the pointer, such as #/components/schemas/Error; whoever uses it must see to it that
// a schema of that name gets into Builder::schemas.
QJsonObject ref(const QString& name)
{
    return {{QStringLiteral("$ref"), QStringLiteral("#/components/schemas/") + name}};
}

// A null format is left out: typed("string") gives {"type":"string"}, while typed("integer",
// "int32") carries both keys.
QJsonObject typed(const char* type, const char* format = nullptr)
{
    QJsonObject o{{QStringLiteral("type"), QLatin1String(type)}};
    if (format)
        o.insert(QStringLiteral("format"), QLatin1String(format));
    return o;
}

// Holds the state of one document: schemas grows as operations are described, so the same Builder
// must serve all contracts.
struct Builder {
    QJsonObject schemas;
    QSet<const QMetaObject*> done;

    // Returns a reference, not the schema itself; the schema is added to schemas on the first call
    // for a class, and later calls reuse it.
    QJsonObject classSchema(const QMetaObject* meta)
    {
        const QString name = vornClassName(meta);
        if (!done.contains(meta)) {
            // Marked before the fields are visited: a class with a field of its own type comes
            // back here, finds itself done and gets a reference instead of recursing without end.
            done.insert(meta);
            QJsonObject props{{QStringLiteral("$id"), typed("integer", "int32")}};
            for (const ResultField& f : resultFields(meta)) {
                const int index = meta->indexOfProperty(f.property.constData());
                // Stays empty when the meta-object has no property of that name; an empty schema
                // allows any value.
                QJsonObject schema;
                if (index >= 0) {
                    const QMetaProperty p = meta->property(index);
                    if (p.isEnumType())
                        schema = typed("string");
                    else if (p.metaType().id() == qMetaTypeId<QObjectList>()) {
                        // The type QObjectList does not tell the class of its elements, so that is
                        // looked up by the owning class and the JSON name; without one the items
                        // are plain objects.
                        const QMetaObject* item = arrayItemClass(meta, f.jsonName);
                        schema = {{QStringLiteral("type"), QStringLiteral("array")},
                                  {QStringLiteral("items"), item ? classSchema(item) : typed("object")}};
                    } else
                        schema = typeSchema(p.metaType());
                }
                props.insert(f.jsonName, schema);
            }
            schemas.insert(name, QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}, {QStringLiteral("properties"), props}});
        }
        return ref(name);
    }

    // Maps a C++ type to its schema. For a pointer to a QObject class this also adds the class to
    // schemas, so a call can change the Builder.
    QJsonObject typeSchema(QMetaType type)
    {
        const int id = type.id();
        // Tested ahead of the switch, whose cases name Qt's own types only.
        if (id == qMetaTypeId<TDateTime>() || id == qMetaTypeId<TDate>() || id == qMetaTypeId<TTime>())
            return typed("string");
        if (id == qMetaTypeId<TColor>())
            return typed("integer", "int32");
        switch (id) {
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QDateTime:
        case QMetaType::QDate:
            return typed("string");
        case QMetaType::Bool:
            return typed("boolean");
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return typed("integer", "int32");
        // Unsigned 32-bit values need the wider format: 4294967295 is beyond the int32 maximum of
        // 2147483647, whereas a UShort ends at 65535 and fits above.
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
            return typed("integer", "int64");
        case QMetaType::Double:
            return typed("number", "double");
        case QMetaType::Float:
            return typed("number", "float");
        case QMetaType::QStringList:
            return {{QStringLiteral("type"), QStringLiteral("array")}, {QStringLiteral("items"), typed("string")}};
        // The elements may differ in type, so the items schema is empty and allows anything, as
        // does the QVariant case below.
        case QMetaType::QVariantList:
            return {{QStringLiteral("type"), QStringLiteral("array")}, {QStringLiteral("items"), QJsonObject()}};
        case QMetaType::QVariant:
            return {};
        default:
            break;
        }
        // A type that is neither listed above nor a pointer to a QObject with a known meta-object
        // is described as a string.
        if (type.flags().testFlag(QMetaType::PointerToQObject) && type.metaObject())
            return classSchema(type.metaObject());
        return typed("string");
    }

    static QJsonObject json(const QJsonObject& schema)
    {
        return {{QStringLiteral("application/json"), QJsonObject{{QStringLiteral("schema"), schema}}}};
    }

    // Without content the key is left out, as for the 204 answers, which have no body.
    static QJsonObject answer(const char* description, const QJsonObject& content = {})
    {
        QJsonObject o{{QStringLiteral("description"), QLatin1String(description)}};
        if (!content.isEmpty())
            o.insert(QStringLiteral("content"), content);
        return o;
    }

    // Describes one operation in three steps: sort the parameters by source, describe the request
    // body, then list the answers by status code. The class schemas met on the way end up in
    // schemas.
    QJsonObject operation(const ContractInfo& c, const OperationInfo& op)
    {
        // Route and name joined, so route Orders with operation List gives Orders_List; the route
        // also serves as the tag that groups the operations.
        QJsonObject o{{QStringLiteral("tags"), QJsonArray{c.route}}, {QStringLiteral("operationId"), c.route + u'_' + op.name}};
        QJsonArray parameters;
        QJsonObject bodyProps;
        QJsonArray bodyRequired;
        for (const ParamInfo& p : op.params) {
            switch (p.source) {
            case ParamSource::Query:
                parameters.append(QJsonObject{{QStringLiteral("name"), p.name},
                                              {QStringLiteral("in"), QStringLiteral("query")},
                                              {QStringLiteral("required"), true},
                                              {QStringLiteral("schema"), typeSchema(p.type)}});
                break;
            case ParamSource::Body:
                // Body parameters become properties of one JSON object, which is written once
                // after the loop, while a query parameter is an entry of its own.
                bodyProps.insert(p.name, typeSchema(p.type));
                bodyRequired.append(p.name);
                break;
            case ParamSource::RawBody:
                o.insert(QStringLiteral("requestBody"),
                         QJsonObject{{QStringLiteral("required"), true},
                                     {QStringLiteral("content"),
                                      QJsonObject{{QStringLiteral("application/octet-stream"),
                                                   QJsonObject{{QStringLiteral("schema"), typed("string", "binary")}}}}}});
                break;
            }
        }
        if (!parameters.isEmpty())
            o.insert(QStringLiteral("parameters"), parameters);
        // insert replaces an existing key, so this description would take the place of a raw
        // body's set in the loop.
        if (op.hasBodyParams)
            o.insert(QStringLiteral("requestBody"),
                     QJsonObject{{QStringLiteral("required"), true},
                                 {QStringLiteral("content"), json(QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                                                              {QStringLiteral("properties"), bodyProps},
                                                                              {QStringLiteral("required"), bodyRequired}})}});
        QJsonObject responses;
        // The Error schema need not exist yet: openApiDocument adds it after all operations.
        const QJsonObject error = json(ref(QStringLiteral("Error")));
        switch (op.resultKind) {
        case ValueKind::Void:
            responses.insert(QStringLiteral("204"), answer("No Content"));
            break;
        case ValueKind::Object:
            responses.insert(QStringLiteral("200"), answer("OK", json(classSchema(op.resultClass))));
            // Set before the general answers below, which keep this more exact text for 404.
            responses.insert(QStringLiteral("404"), answer("Requested entity does not exist", error));
            break;
        case ValueKind::Stream:
            responses.insert(QStringLiteral("200"), answer("OK", QJsonObject{{QStringLiteral("application/octet-stream"),
                                                                              QJsonObject{{QStringLiteral("schema"), typed("string", "binary")}}}}));
            responses.insert(QStringLiteral("204"), answer("No Content"));
            break;
        default:
            // A result that is not an object of its own is wrapped in one, so an integer is
            // described as an object with the single property value.
            responses.insert(QStringLiteral("200"),
                             answer("OK", json(QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                                           {QStringLiteral("properties"),
                                                            QJsonObject{{QStringLiteral("value"), typeSchema(op.resultType)}}}})));
        }
        // What the framework itself answers: a malformed request or parameter, a foreign host or
        // origin, a wrong path or method, a body beyond its bound, an exception.
        responses.insert(QStringLiteral("400"), answer("Bad Request", error));
        responses.insert(QStringLiteral("403"), answer("Forbidden", error));
        // Inserting without this test would overwrite the text given for a missing entity.
        if (!responses.contains(QStringLiteral("404")))
            responses.insert(QStringLiteral("404"), answer("Not Found", error));
        responses.insert(QStringLiteral("405"), answer("Method Not Allowed", error));
        if (op.hasBodyParams)
            responses.insert(QStringLiteral("413"), answer("Payload Too Large", error));
        responses.insert(QStringLiteral("500"), answer("Internal Server Error", error));
        // A contract without a factory has its operations listed all the same, with 501 as a
        // possible answer.
        if (!c.factory)
            responses.insert(QStringLiteral("501"), answer("Not Implemented", error));
        o.insert(QStringLiteral("responses"), responses);
        return o;
    }
};

} // namespace

QByteArray openApiDocument(const std::vector<std::shared_ptr<const ContractInfo>>& contracts, const QString& title,
                           const QString& basePath, bool bearer)
{
    Builder b;
    QJsonObject paths;
    QJsonArray tags;
    for (const auto& c : contracts) {
        tags.append(QJsonObject{{QStringLiteral("name"), c->route}});
        // The path is built from route and name, such as /Orders/List; a verb other than Get is
        // listed as post.
        for (const OperationInfo& op : c->operations)
            paths.insert(u'/' + c->route + u'/' + op.name,
                         QJsonObject{{op.verb == HttpVerb::Get ? QStringLiteral("get") : QStringLiteral("post"), b.operation(*c, op)}});
    }
    // Added after the loop, and under the name that every error answer refers to.
    b.schemas.insert(QStringLiteral("Error"),
                     QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                 {QStringLiteral("properties"),
                                  QJsonObject{{QStringLiteral("error"),
                                               QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                                           {QStringLiteral("properties"),
                                                            QJsonObject{{QStringLiteral("code"), typed("string")},
                                                                        {QStringLiteral("message"), typed("string")}}}}}}}});
    // Copies the schemas as they are now, so a class described after this line would be missing
    // from the document.
    QJsonObject components{{QStringLiteral("schemas"), b.schemas}};
    QJsonObject doc{
        {QStringLiteral("openapi"), QStringLiteral("3.0.3")},
        {QStringLiteral("info"), QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("version"), QStringLiteral("1.0")}}},
        {QStringLiteral("servers"), QJsonArray{QJsonObject{{QStringLiteral("url"), basePath.isEmpty() ? QStringLiteral("/") : basePath}}}},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("paths"), paths},
    };
    // Declaring the scheme is not enough to demand it: the security entry at the root of the
    // document applies it to every operation. Its list is empty because a bearer scheme of type
    // http names no scopes here.
    if (bearer) {
        components.insert(QStringLiteral("securitySchemes"),
                          QJsonObject{{QStringLiteral("bearerAuth"),
                                       QJsonObject{{QStringLiteral("type"), QStringLiteral("http")}, {QStringLiteral("scheme"), QStringLiteral("bearer")}}}});
        doc.insert(QStringLiteral("security"), QJsonArray{QJsonObject{{QStringLiteral("bearerAuth"), QJsonArray()}}});
    }
    // Comes last because doc keeps a copy: securitySchemes added to components after this would be
    // lost.
    doc.insert(QStringLiteral("components"), components);
    return QJsonDocument(doc).toJson(QJsonDocument::Indented);
}

} // namespace vorn::rest
