/*
 * Runs a RestServer on loopback with a bearer token set and checks over HTTP which requests are
 * refused with 401, throttled with 429 or served, then drives the failure table directly. The
 * TokenServer fixture starts a dispatcher for each test, and its get() makes a new client per
 * request and can choose the address the request comes from. The BearerAuthTable tests need no
 * server: they pass the time to fail() themselves, so a window can end without waiting. PeerKey
 * links both halves, as it decides which addresses share one count of failures.
 */
#include "RestTestClient.h"
#include "TestContracts.h"
#include "TestSupport.h"

#include "server/rest/BearerAuth.h"
#include "server/rest/HttpDispatcher.h"
#include "server/rest/PeerIp.h"
#include "server/rest/RestServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

using namespace vorn;
using namespace vorn::rest;
using vorn::test::RestTestClient;

namespace {

const QByteArray kToken = "Zm9vYmFyLXRoZS1zZWNyZXQtdG9rZW4tb2YtdGVzdHM";

class TokenServer : public ::testing::Test {
protected:
    // The URL, the token and the dispatcher are all set before Start(), so the first request
    // already meets the token check.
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

    // A new client per call keeps an answer independent of whether an earlier refusal closed its
    // connection. A test passes from to appear as another peer, since failures are counted per
    // peer.
    RestTestClient::Answer get(const std::string& target, const RestTestClient::Headers& headers = {}, const std::string& from = {})
    {
        RestTestClient client(port, from);
        return client.request("GET", "/demo/" + target, {}, headers);
    }

    int port = 0;
    // Declared before the server, which holds a pointer to it: members are destroyed in reverse
    // order, so the dispatcher outlives the server.
    HttpDispatcher dispatcher;
    RestServer server;
};

// Takes the whole header value, scheme included, so that a case can misspell the scheme or leave
// it out.
RestTestClient::Headers bearer(const QByteArray& value)
{
    return {{"Authorization", value.toStdString()}};
}

} // namespace

TEST_F(TokenServer, OperationsNeedTheToken)
{
    QByteArray lastByteDiffers = kToken;
    // Swaps the last byte for one that surely differs, whatever the token ends with: here 'M'
    // becomes 'A'. Length and all earlier bytes still match, so a comparison by length or prefix
    // would wrongly accept it.
    lastByteDiffers.back() = lastByteDiffers.back() == 'A' ? 'B' : 'A';
    // Without a token, unknown names answer 401 just like known ones; 404 appears only once the
    // token is right, so a refusal doesn't tell which operations exist. "Beaver" has six letters
    // like "Bearer", so the token sits at the same offset and only comparing the scheme's letters
    // refuses it. The ten 401 rows stay below the failure limit, so none turns into 429.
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
        {"other scheme of the same length", "ProbeService/Ping", bearer("Beaver " + kToken), 401},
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
            // Matters for the rows that do send the token, in the header or in the query: the
            // answer must not echo it.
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
    // The 64 KiB were not read, so on a kept connection they would be taken for the start of the
    // next request.
    EXPECT_FALSE(a.keepAlive) << "a refused request with a body ends its connection";
    EXPECT_FALSE(QFile::exists(target));
    // The first connection has ended, hence a second client. With a length of zero nothing is left
    // unread, and the connection can stay open after the 401.
    RestTestClient other(port);
    const auto empty = other.request("POST", "/demo/ProbeService/Echo", QByteArray(""));
    EXPECT_EQ(empty.status, 401);
    EXPECT_TRUE(empty.keepAlive) << "an empty body is no body";
}

TEST_F(TokenServer, OpenApiDeclaresTheBearerScheme)
{
    const QJsonObject doc = get("openapi.json").json();
    const QJsonObject scheme = doc.value(QStringLiteral("components")).toObject().value(QStringLiteral("securitySchemes")).toObject().value(QStringLiteral("bearerAuth")).toObject();
    EXPECT_EQ(scheme.value(QStringLiteral("type")).toString(), QStringLiteral("http"));
    EXPECT_EQ(scheme.value(QStringLiteral("scheme")).toString(), QStringLiteral("bearer"));
    // The name must equal the key under securitySchemes looked up above. The empty list is the
    // form for a scheme without scopes.
    EXPECT_EQ(QJsonDocument(doc.value(QStringLiteral("security")).toArray()).toJson(QJsonDocument::Compact), QByteArray(R"([{"bearerAuth":[]}])"));
}

TEST_F(TokenServer, FailuresBeyondTwentyGet429AndTheRightTokenIsStillServed)
{
    const auto wrong = bearer("Bearer wrong");
    // With a limit of 20, requests 1 to 20 get 401 and 21 to 25 get 429. The steps after the loop
    // rely on still being in the same window.
    for (int i = 1; i <= 25; ++i) {
        const auto a = get("ProbeService/Ping", wrong);
        EXPECT_EQ(a.status, i <= BearerAuth::kMaxFailures ? 401 : 429) << "failure " << i;
        if (a.status == 429) {
            EXPECT_EQ(a.errorCode(), QStringLiteral("TooManyRequests"));
        }
    }
    // Holds only if the token is compared before the throttle is consulted; the other way round
    // this peer would get 429.
    EXPECT_EQ(get("ProbeService/Ping", bearer("Bearer " + kToken)).status, 200) << "the owner is never locked out";
    EXPECT_EQ(get("ProbeService/Ping", wrong).status, 429) << "a right token lifts no throttle";
    EXPECT_EQ(get("SwaggerUI").status, 200) << "the public pages stay public";
    EXPECT_EQ(get("ProbeService/Ping", wrong, "127.0.0.2").status, 401) << "another peer has failures of its own";
}

// Loopback has 16M addresses: a flood of other peers must not push a throttled one out.
TEST_F(TokenServer, OtherPeersDoNotLiftAThrottle)
{
    const auto wrong = bearer("Bearer wrong");
    // Starts at 0 and includes the limit, so it makes one failure more than allowed.
    for (int i = 0; i <= BearerAuth::kMaxFailures; ++i)
        get("ProbeService/Ping", wrong);
    ASSERT_EQ(get("ProbeService/Ping", wrong).status, 429);
    int refused = 0;
    for (int i = 0; i < BearerAuth::kMaxPeers; ++i) {
        // Spreads i over the last two bytes, so each peer is distinct: i = 300 gives 127.1.1.44.
        const std::string from = "127.1." + std::to_string(i / 256) + '.' + std::to_string(i % 256);
        refused += get("ProbeService/Ping", wrong, from).status == 401;
    }
    EXPECT_EQ(refused, BearerAuth::kMaxPeers) << "each of them failed once";
    EXPECT_EQ(get("ProbeService/Ping", wrong).status, 429);
    EXPECT_EQ(get("ProbeService/Ping", bearer("Bearer " + kToken)).status, 200);
}

TEST(BearerAuthTable, PeerKeys)
{
    auto key = [](const char* address) { return PeerKey::of(peerIpOf(boost::asio::ip::make_address(address))); };
    const struct {
        const char* a;
        const char* b;
        bool same;
    } pairs[] = {
        {"127.0.0.1", "::ffff:127.0.0.1", true}, // IPv4 on a dual-stack listener
        {"127.0.0.1", "127.0.0.2", false},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.2", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
        {"::1", "::2", true},
        {"::1", "::ffff:0.0.0.1", false},
        {"fe80::1", "fe80::abcd:1", true},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(key(p.a) == key(p.b), p.same) << p.a << " / " << p.b;
    EXPECT_EQ(key("::ffff:127.0.0.1").text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(key("2001:db8:1:2:3:4:5:6").text(), QStringLiteral("2001:db8:1:2::/64"));
}

namespace {

// The IPv4 address n.
PeerKey peer(std::uint32_t n)
{
    return PeerKey::of(peerIpOf(boost::asio::ip::address_v4(n)));
}

} // namespace

TEST(BearerAuthTable, WindowsAndEviction)
{
    BearerAuth auth;
    const PeerKey p = peer(1);
    // The 21st failure within a minute throttles once; the next window starts afresh.
    for (int i = 1; i <= BearerAuth::kMaxFailures; ++i)
        EXPECT_FALSE(auth.fail(p, i).throttled) << i;
    // The window began with the first failure, at time 1. throttledAt carries the count only on
    // the failure that crosses the limit and is 0 on later ones, which lets a caller warn once.
    auto f = auth.fail(p, 100);
    EXPECT_TRUE(f.throttled);
    EXPECT_EQ(f.throttledAt, BearerAuth::kMaxFailures + 1);
    // One millisecond before the window ends, as it began at 1; the failure at 1 + kWindowMs below
    // is the first of a new one.
    f = auth.fail(p, BearerAuth::kWindowMs);
    EXPECT_TRUE(f.throttled);
    EXPECT_EQ(f.throttledAt, 0) << "one warning per peer and window";
    EXPECT_FALSE(auth.fail(p, 1 + BearerAuth::kWindowMs).throttled);

    // Ten times the table's size in other peers, some of them throttled too, lift no throttle.
    BearerAuth table;
    // These failures at time 0 are the oldest in the table, so evicting by age alone would drop p
    // first.
    for (int i = 0; i <= BearerAuth::kMaxFailures; ++i)
        table.fail(p, 0);
    // Starts at 2 to leave out p, which is peer(1). Every hundredth peer goes over the limit as
    // well, so throttled entries compete for room too.
    for (std::uint32_t n = 2; n < 10 * BearerAuth::kMaxPeers; ++n)
        for (int i = 0; i < (n % 100 == 0 ? BearerAuth::kMaxFailures + 1 : 1); ++i)
            table.fail(peer(n), 1);
    EXPECT_TRUE(table.fail(p, 2).throttled);

    // A table full of throttled peers throttles the new ones, until the windows end.
    BearerAuth full;
    for (std::uint32_t n = 0; n < 8 * BearerAuth::kMaxPeers; ++n)
        for (int i = 0; i <= BearerAuth::kMaxFailures; ++i)
            full.fail(peer(n), 0);
    EXPECT_TRUE(full.fail(peer(0), 1).throttled);
    // This number is one past those used in the loop, so the peer has no failures yet. It is
    // throttled without a count of its own, hence throttledAt 0.
    const auto first = full.fail(peer(8 * BearerAuth::kMaxPeers), 1);
    EXPECT_TRUE(first.throttled);
    EXPECT_EQ(first.throttledAt, 0);
    EXPECT_FALSE(full.fail(peer(8 * BearerAuth::kMaxPeers), BearerAuth::kWindowMs).throttled);
    EXPECT_FALSE(full.fail(peer(0), BearerAuth::kWindowMs).throttled) << "its window ended";
}

// Failures from many threads at once, over peers that collide in shards and evict each other.
TEST(BearerAuthTable, FailuresFromManyThreads)
{
    BearerAuth auth;
    auth.setToken("the-right-token-");
    const PeerKey p = peer(1);
    for (int i = 0; i <= BearerAuth::kMaxFailures; ++i)
        auth.fail(p, 0);
#if defined(__SANITIZE_ADDRESS__)
    // Fewer rounds under AddressSanitizer, which slows each of them down.
    constexpr std::uint32_t kRounds = 4'000;
#else
    constexpr std::uint32_t kRounds = 20'000;
#endif
    // Atomic because eight threads add to it; it is checked once, after all have been joined.
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::uint32_t n = 0; n < kRounds; ++n) {
                // In one round the eight threads take eight consecutive numbers, and the modulo
                // brings them back to peers seen before. Numbers start at 2, so p is never among
                // them.
                auth.fail(peer(2 + (n * 8 + std::uint32_t(t)) % (3 * BearerAuth::kMaxPeers)), 1);
                // p went over the limit at time 0 and the clock stays at 1, so its window can't
                // end: any answer other than throttled means its entry was lost or damaged.
                if (!auth.accepts("Bearer the-right-token-") || !auth.fail(p, 1).throttled)
                    ++wrongAnswers;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
}

TEST(BearerAuthTable, ConstantTimeComparison)
{
    // Unequal lengths are tried in both orders and against an empty string, as comparing just the
    // shorter length would call "abc" and "ab" equal.
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } pairs[] = {{"", "", true}, {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false}, {"ab", "abc", false}, {"", "a", false}};
    for (const auto& p : pairs)
        EXPECT_EQ(constantTimeEqual(p.a, p.b), p.equal) << p.a << " / " << p.b;
}
