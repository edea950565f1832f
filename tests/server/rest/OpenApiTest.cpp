/*
 * Fetches the generated OpenAPI document and the Swagger UI pages from a running server and checks
 * them against the registered contracts. SetUp registers the probe contracts, which the document
 * is built from, and starts a dispatcher on a free port. The first test walks ServiceRegistry to
 * see that document and registry agree operation by operation, then looks closely at sample
 * operations for parameters, bodies, results and error answers. The second checks the pages'
 * types, the paths they refer to and how unknown names and other methods are answered.
 */
#include "RestTestClient.h"
#include "TestContracts.h"
#include "TestSupport.h"

#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestServer.h"
#include "server/rest/ServiceRegistry.h"

#include "core/ClassRegistry.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

using namespace vorn;
using namespace vorn::rest;
using vorn::test::RestTestClient;

namespace {

class OpenApiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::registerProbeContracts();
        port = test::freePort();
        server.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
        server.setDispatcher(&dispatcher);
        dispatcher.Start();
    }
    int port = 0;
    // Outlives the server, which is destroyed first and holds a pointer to it.
    HttpDispatcher dispatcher;
    RestServer server;
};

// A schema without a type, such as a bare $ref, gives an empty string, so a comparison fails
// instead of crashing.
QString schemaType(const QJsonObject& schema)
{
    return schema.value(QStringLiteral("type")).toString();
}

} // namespace

TEST_F(OpenApiFixture, DocumentDescribesEveryRegisteredOperation)
{
    RestTestClient client(port);
    const auto a = client.request("GET", "/demo/openapi.json");
    ASSERT_EQ(a.status, 200);
    const QJsonObject doc = a.json();
    // Only the start is compared, so the patch number of the specification may change.
    EXPECT_TRUE(doc.value(QStringLiteral("openapi")).toString().startsWith(u"3.0"));
    // The server entry is a path without host or port, which a client resolves against the address
    // it loaded the document from.
    EXPECT_EQ(doc.value(QStringLiteral("servers")).toArray()[0].toObject().value(QStringLiteral("url")).toString(), QStringLiteral("/demo"));
    const QJsonObject paths = doc.value(QStringLiteral("paths")).toObject();

    // Each registered operation appears once, under its method.
    int operations = 0;
    // Three checks work together: each operation is found under its verb, each path has exactly
    // one entry, and the number of paths equals the number of operations. An operation left out,
    // one listed without being registered, or two sharing a path would each break one of them.
    for (const auto& contract : ServiceRegistry::instance().contracts()) {
        for (const OperationInfo& op : contract->operations) {
            ++operations;
            const QString key = u'/' + contract->route + u'/' + op.name;
            SCOPED_TRACE(key.toStdString());
            const QJsonObject item = paths.value(key).toObject();
            const QString verb = op.verb == HttpVerb::Get ? QStringLiteral("get") : QStringLiteral("post");
            ASSERT_TRUE(item.contains(verb));
            EXPECT_EQ(item.size(), 1);
        }
    }
    EXPECT_EQ(paths.size(), operations);

    const QJsonObject components = doc.value(QStringLiteral("components")).toObject().value(QStringLiteral("schemas")).toObject();
    // A missing path or verb yields an empty object, so a wrong name shows up as a failed
    // expectation further down.
    auto op = [&](const char* p, const char* verb) { return paths.value(QLatin1String(p)).toObject().value(QLatin1String(verb)).toObject(); };

    // Body members, with types and all required.
    const QJsonObject add = op("/ProbeService/Add", "post");
    const QJsonObject addSchema = add.value(QStringLiteral("requestBody")).toObject().value(QStringLiteral("content")).toObject()
                                      .value(QStringLiteral("application/json")).toObject().value(QStringLiteral("schema")).toObject();
    const QJsonObject addProps = addSchema.value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(addProps.value(QStringLiteral("a")).toObject().value(QStringLiteral("format")).toString(), QStringLiteral("int32"));
    EXPECT_EQ(addProps.value(QStringLiteral("b")).toObject().value(QStringLiteral("format")).toString(), QStringLiteral("int64"));
    // Arrays compare in order, so the members must be listed as a, then b.
    EXPECT_EQ(addSchema.value(QStringLiteral("required")).toArray(), (QJsonArray{"a", "b"}));
    EXPECT_TRUE(add.value(QStringLiteral("requestBody")).toObject().value(QStringLiteral("required")).toBool());

    // Query parameters of a GET operation.
    const QJsonArray sumParams = op("/ProbeService/Sum", "get").value(QStringLiteral("parameters")).toArray();
    // Stops here on a wrong count, because the loop below would pass on an empty list without
    // checking anything.
    ASSERT_EQ(sumParams.size(), 2);
    for (const auto& p : sumParams) {
        EXPECT_EQ(p.toObject().value(QStringLiteral("in")).toString(), QStringLiteral("query"));
        EXPECT_TRUE(p.toObject().value(QStringLiteral("required")).toBool());
        EXPECT_EQ(schemaType(p.toObject().value(QStringLiteral("schema")).toObject()), QStringLiteral("number"));
    }

    // Raw body plus a query parameter.
    const QJsonObject upload = op("/ProbeService/Upload", "post");
    // The raw bytes take up the whole request body, so afile has to travel as a parameter.
    EXPECT_TRUE(upload.value(QStringLiteral("requestBody")).toObject().value(QStringLiteral("content")).toObject().contains(QStringLiteral("application/octet-stream")));
    EXPECT_TRUE(upload.value(QStringLiteral("requestBody")).toObject().value(QStringLiteral("required")).toBool());
    EXPECT_EQ(upload.value(QStringLiteral("parameters")).toArray()[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("afile"));

    // Result schemas: object classes with their fields, list items, streams, values, errors.
    const QJsonObject getList = op("/ProbeService/GetList", "post").value(QStringLiteral("responses")).toObject();
    // A class is described once under components and referred to by $ref, here from the answer and
    // below from the list's items.
    EXPECT_EQ(getList.value(QStringLiteral("200")).toObject().value(QStringLiteral("content")).toObject().value(QStringLiteral("application/json"))
                  .toObject().value(QStringLiteral("schema")).toObject().value(QStringLiteral("$ref")).toString(),
              QStringLiteral("#/components/schemas/TProbeList"));
    EXPECT_TRUE(getList.contains(QStringLiteral("404")));
    const QJsonObject listProps = components.value(QStringLiteral("TProbeList")).toObject().value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(listProps.value(QStringLiteral("Items")).toObject().value(QStringLiteral("items")).toObject().value(QStringLiteral("$ref")).toString(),
              QStringLiteral("#/components/schemas/TProbeItem"));
    const QJsonObject itemProps = components.value(QStringLiteral("TProbeItem")).toObject().value(QStringLiteral("properties")).toObject();
    EXPECT_TRUE(itemProps.contains(QStringLiteral("fBaseName")));
    EXPECT_TRUE(itemProps.contains(QStringLiteral("fFlag")));
    // The counterpart to the two checks above: a member that must stay out of the published
    // schema.
    EXPECT_FALSE(itemProps.contains(QStringLiteral("Secret")));
    EXPECT_TRUE(op("/ProbeService/Download", "post").value(QStringLiteral("responses")).toObject().contains(QStringLiteral("204")));
    // A plain result is wrapped in an object with the single known member "value", as a JSON
    // answer with named members.
    EXPECT_TRUE(op("/ProbeService/Negate", "post").value(QStringLiteral("responses")).toObject().value(QStringLiteral("200")).toObject()
                    .value(QStringLiteral("content")).toObject().value(QStringLiteral("application/json")).toObject()
                    .value(QStringLiteral("schema")).toObject().value(QStringLiteral("properties")).toObject().contains(QStringLiteral("value")));
    // The operation is described although its answers include 501, Not Implemented: being
    // registered is enough to appear in the document.
    EXPECT_TRUE(op("/DormantService/Hello", "get").value(QStringLiteral("responses")).toObject().contains(QStringLiteral("501")));
    EXPECT_TRUE(components.contains(QStringLiteral("Error")));

    // The framework's own error answers are listed with every operation; 413 where a JSON body is read.
    const std::pair<const char*, const char*> ops[] = {{"/ProbeService/Echo", "post"}, {"/ProbeService/Ping", "get"}, {"/ProbeService/Upload", "post"}};
    for (const auto& [path, verb] : ops) {
        SCOPED_TRACE(path);
        const QJsonObject responses = op(path, verb).value(QStringLiteral("responses")).toObject();
        for (const char* status : {"400", "403", "404", "405", "500"})
            EXPECT_TRUE(responses.contains(QLatin1String(status))) << status;
        // Compares two booleans, so it fails both ways: 413 must be there for Echo and must be
        // absent for Ping, a GET, and for Upload, whose body is raw.
        EXPECT_EQ(responses.contains(QStringLiteral("413")), QByteArray(path) == "/ProbeService/Echo");
    }
}

TEST_F(OpenApiFixture, SwaggerUIServedFromTheBinary)
{
    RestTestClient client(port);
    // The page is asked for with and without the trailing slash, and both must answer directly
    // with 200, not with a redirect.
    const std::pair<const char*, const char*> cases[] = {
        {"/demo/SwaggerUI", "text/html; charset=utf-8"},
        {"/demo/SwaggerUI/", "text/html; charset=utf-8"},
        {"/demo/SwaggerUI/swagger-ui-bundle.js", "application/javascript; charset=utf-8"},
        {"/demo/SwaggerUI/swagger-ui-standalone-preset.js", "application/javascript; charset=utf-8"},
        {"/demo/SwaggerUI/swagger-ui.css", "text/css; charset=utf-8"},
        {"/demo/SwaggerUI/favicon-32x32.png", "image/png"},
        {"/demo/SwaggerUI/swagger-initializer.js", "application/javascript; charset=utf-8"},
    };
    for (const auto& [target, type] : cases) {
        SCOPED_TRACE(target);
        const auto a = client.request("GET", target);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("content-type"), type);
        // Rules out an empty or truncated resource that would still come with status 200 and the
        // right type.
        EXPECT_GT(a.body.size(), 100);
    }
    const auto page = client.request("GET", "/demo/SwaggerUI");
    // The links carry the full base path because the page has two addresses: a relative link would
    // resolve to /demo/ from SwaggerUI, but to /demo/SwaggerUI/ from SwaggerUI/.
    EXPECT_TRUE(page.body.contains("/demo/SwaggerUI/swagger-ui-bundle.js"));
    const auto init = client.request("GET", "/demo/SwaggerUI/swagger-initializer.js");
    // The initializer must name this server's own document under its base path. The submit methods
    // are the two verbs that the document uses.
    EXPECT_TRUE(init.body.contains("\"/demo/openapi.json\""));
    EXPECT_TRUE(init.body.contains("supportedSubmitMethods: [\"get\", \"post\"]"));
    EXPECT_EQ(client.request("GET", "/demo/SwaggerUI/nothing.js").status, 404);
    // %2F decodes to a slash, so the name becomes ../../etc/passwd. It has to be answered like any
    // unknown name, with 404.
    EXPECT_EQ(client.request("GET", "/demo/SwaggerUI/..%2F..%2Fetc%2Fpasswd").status, 404);
    // The path exists but takes no POST, hence 405 and not 404.
    EXPECT_EQ(client.request("POST", "/demo/SwaggerUI", "").status, 405);
}
