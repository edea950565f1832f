#include "RestTestClient.h"
#include "TestContracts.h"
#include "TestSupport.h"

#include "server/rest/BearerAuth.h"
#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace vorn;
using namespace vorn::rest;
using vorn::test::RestTestClient;

namespace {

const QByteArray kToken = "Zm9vYmFyLXRoZS1zZWNyZXQtdG9rZW4tb2YtdGVzdHM";

class TokenServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::registerProbeContracts();
        port = test::freePort();
        server.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
        server.bearerToken = kToken;
        dispatcher.setThreadCount(2);
        server.setDispatcher(&dispatcher);
        dispatcher.Start();
    }
    void TearDown() override { dispatcher.Stop(); }

    RestTestClient::Answer get(const std::string& target, const RestTestClient::Headers& headers = {})
    {
        RestTestClient client(port);
        return client.request("GET", "/demo/" + target, {}, headers);
    }

    int port = 0;
    HttpDispatcher dispatcher;
    RestServer server;
};

RestTestClient::Headers bearer(const QByteArray& value)
{
    return {{"Authorization", value.toStdString()}};
}

} // namespace

TEST_F(TokenServer, OperationsNeedTheToken)
{
    QByteArray lastByteDiffers = kToken;
    lastByteDiffers.back() = lastByteDiffers.back() == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        std::string target;
        RestTestClient::Headers headers;
        int status;
    } cases[] = {
        {"no header", "ProbeService/Ping", {}, 401},
        {"wrong token", "ProbeService/Ping", bearer("Bearer nope"), 401},
        {"last byte differs", "ProbeService/Ping", bearer("Bearer " + lastByteDiffers), 401},
        {"token longer", "ProbeService/Ping", bearer("Bearer " + kToken + "x"), 401},
        {"token without scheme", "ProbeService/Ping", bearer(kToken), 401},
        {"other scheme", "ProbeService/Ping", bearer("Basic " + kToken), 401},
        {"token in the query", "ProbeService/Ping?access_token=" + kToken.toStdString(), {}, 401},
        {"unknown operation without token", "ProbeService/NoSuchThing", {}, 401},
        {"unknown service without token", "Nothing/Here", {}, 401},
        {"right token", "ProbeService/Ping", bearer("Bearer " + kToken), 200},
        {"scheme in lower case", "ProbeService/Ping", bearer("bearer " + kToken), 200},
        {"unknown operation with token", "ProbeService/NoSuchThing", bearer("Bearer " + kToken), 404},
        {"OpenAPI document", "openapi.json", {}, 200},
        {"Swagger UI page", "SwaggerUI", {}, 200},
        {"Swagger UI file", "SwaggerUI/swagger-ui.css", {}, 200},
    };
    for (const auto& c : cases) {
        const auto a = get(c.target, c.headers);
        EXPECT_EQ(a.status, c.status) << c.name;
        if (c.status == 401) {
            EXPECT_EQ(a.header("www-authenticate"), "Bearer realm=\"demo\"") << c.name;
            EXPECT_EQ(a.errorMessage(), QStringLiteral("Authentication required")) << c.name;
            EXPECT_FALSE(a.body.contains(kToken)) << c.name;
        }
    }
}

TEST_F(TokenServer, RefusedUploadReadsNoBodyAndWritesNothing)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("up.bin"));
    RestTestClient client(port);
    const auto a = client.request("POST", "/demo/ProbeService/Upload?afile=" + QUrl::toPercentEncoding(target).toStdString(),
                                  QByteArray(64 * 1024, 'x'));
    EXPECT_EQ(a.status, 401);
    EXPECT_FALSE(a.keepAlive) << "a refused request with a body ends its connection";
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(TokenServer, OpenApiDeclaresTheBearerScheme)
{
    const QJsonObject doc = get("openapi.json").json();
    const QJsonObject scheme = doc.value(QStringLiteral("components")).toObject().value(QStringLiteral("securitySchemes")).toObject().value(QStringLiteral("bearerAuth")).toObject();
    EXPECT_EQ(scheme.value(QStringLiteral("type")).toString(), QStringLiteral("http"));
    EXPECT_EQ(scheme.value(QStringLiteral("scheme")).toString(), QStringLiteral("bearer"));
    EXPECT_EQ(QJsonDocument(doc.value(QStringLiteral("security")).toArray()).toJson(QJsonDocument::Compact), QByteArray(R"([{"bearerAuth":[]}])"));
}

TEST_F(TokenServer, TwentyOneFailuresThrottleThePeerEvenWithTheToken)
{
    for (int i = 1; i <= BearerAuth::kMaxFailures; ++i)
        ASSERT_EQ(get("ProbeService/Ping", bearer("Bearer wrong")).status, 401) << i;
    EXPECT_EQ(get("ProbeService/Ping", bearer("Bearer wrong")).status, 429);
    EXPECT_EQ(get("ProbeService/Ping", bearer("Bearer " + kToken)).status, 429);
    EXPECT_EQ(get("SwaggerUI").status, 200) << "the public pages stay public";
}

TEST(BearerAuthTable, WindowsPeersAndComparison)
{
    BearerAuth auth;
    auth.setToken("t");
    // The 21st failure within a minute throttles once; the next window starts afresh.
    for (int i = 1; i <= BearerAuth::kMaxFailures; ++i)
        EXPECT_FALSE(auth.fail("p", i).has_value());
    EXPECT_FALSE(auth.throttled("p", 100));
    EXPECT_EQ(auth.fail("p", 100), BearerAuth::kMaxFailures + 1);
    EXPECT_FALSE(auth.fail("p", 101).has_value()) << "one warning per peer and window";
    EXPECT_TRUE(auth.throttled("p", BearerAuth::kWindowMs));
    EXPECT_FALSE(auth.throttled("p", 1 + BearerAuth::kWindowMs));
    EXPECT_FALSE(auth.fail("p", 1 + BearerAuth::kWindowMs).has_value());
    EXPECT_FALSE(auth.throttled("p", 2 + BearerAuth::kWindowMs));

    // The table drops the oldest peer when full.
    BearerAuth table;
    for (int i = 0; i <= BearerAuth::kMaxFailures; ++i)
        table.fail("first", 0);
    EXPECT_TRUE(table.throttled("first", 1));
    for (int i = 0; i < BearerAuth::kMaxPeers; ++i)
        table.fail(QByteArray::number(i), 1);
    EXPECT_FALSE(table.throttled("first", 2));

    const struct {
        const char* a;
        const char* b;
        bool equal;
    } pairs[] = {{"", "", true}, {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false}, {"ab", "abc", false}, {"", "a", false}};
    for (const auto& p : pairs)
        EXPECT_EQ(constantTimeEqual(p.a, p.b), p.equal) << p.a << " / " << p.b;
}
