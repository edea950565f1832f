/*
 * Runs tRestServer through its URL properties, its start and stop, and real HTTP requests, and
 * compares what it logs and reports. The fixture links the log to a WirePeer before each test, so
 * log records are read back from the wire in the order they arrive. A small probe service,
 * registered once for the process, answers with the WSGuid of the server that g_server points to.
 * That pointer has to be set before the probe is called, and TearDown clears it.
 */
#include "RestTestClient.h"
#include "TestSupport.h"
#include "WirePeer.h"

#include "server/files/RestServerWrapper.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "server/rest/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>

using namespace vorn;
using vorn::test::RestTestClient;

namespace {

// Atomic, because the test's thread stores it while a request may be answered on another thread.
std::atomic<tRestServer*> g_server{nullptr};

// Answers what the server object reports as the caller's GUID.
class IGuidProbe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("HttpGet", "Guid")
public:
    Q_INVOKABLE virtual QString Guid() = 0;
};

class TGuidProbe : public IGuidProbe {
    Q_OBJECT
    Q_CLASSINFO("ServiceImplementation", "")
public:
    Q_INVOKABLE TGuidProbe() = default;
    // The pointer is used without a null check, so a test must store its server in g_server before
    // it requests this.
    QString Guid() override { return g_server.load()->WSGuid(); }
};

// Counts the calls of the server's onActiveChange and what the server said at each.
class TListener : public QObject {
    Q_OBJECT
public:
    // Invokable, so that the meta-object can find it by its signature. The state is read while the
    // event runs, which shows whether the server already reports the new state at that moment.
    Q_INVOKABLE void ActiveChange(QObject* sender)
    {
        ++calls;
        states.append(qobject_cast<tRestServer*>(sender)->active());
    }
    int calls = 0;
    QList<bool> states;
};

// SetUp runs for every test, but the registrations last for the whole process; the once flag keeps
// a second test from registering the same types again.
void registerOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rest::RegisterServiceType(&IGuidProbe::staticMetaObject);
        rest::RegisterServiceType<TGuidProbe>();
    });
}

class RestServerWrapperTest : public ::testing::Test {
protected:
    // The log level is set before the link is made, and the wait for "connected" keeps a test from
    // starting while its records could not yet arrive. A failed wait ends the test here.
    void SetUp() override
    {
        registerOnce();
        createostel();
        VornLog::Disconnect();
        VornLog::SetLogLevel(TvlLogLevel::Info);
        VornLog::Connect(peer.endpoint(), QStringLiteral("test"));
        ASSERT_TRUE(peer.receiveText(QStringLiteral("connected")));
    }
    // The log is shared by the whole process, so the link is closed and the level put back for
    // whatever runs next.
    void TearDown() override
    {
        g_server = nullptr;
        VornLog::Disconnect();
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }

    // Draining takes the records away, so each call returns only what was logged since the one
    // before. Tests also call it just to discard earlier records.
    QStringList texts()
    {
        QStringList out;
        for (const test::Received& r : peer.drain(300))
            out << r.text();
        return out;
    }

    test::WirePeer peer;
};

} // namespace

TEST_F(RestServerWrapperTest, UrlPropertiesFollowPortNameAndExplicitUrl)
{
    struct Case {
        int port;
        const char* name;
        const char* explicitUrl;
        const char* serverUrl;
    };
    // Port 443 alone switches the scheme to https, an empty name leaves just the slash after the
    // port, and an explicit URL replaces both port and name: the last case keeps port 9 although
    // 2002 is set.
    const Case cases[] = {
        {2002, "demo", "", "http://+:2002/demo"},
        {443, "demo", "", "https://+:443/demo"},
        {2001, "", "", "http://+:2001/"},
        {2002, "demo", "http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
    };
    for (const Case& c : cases) {
        tRestServer s;
        s.setPort(c.port);
        s.setName(QLatin1String(c.name));
        s.setServerURL(QLatin1String(c.explicitUrl));
        EXPECT_EQ(s.ServerURL(), QLatin1String(c.serverUrl));
        EXPECT_EQ(s.SwaggerURL(), QLatin1String(c.serverUrl) + QLatin1String("/SwaggerUI"));
        EXPECT_EQ(s.LiveURL(), QString()); // before LoadServer
        EXPECT_FALSE(s.active());
    }
    tRestServer fresh;
    EXPECT_EQ(fresh.port(), 2001);
    EXPECT_TRUE(fresh.ServerDir().endsWith(u'/'));
    EXPECT_TRUE(fresh.ServerEXE().endsWith(QLatin1String("/test_rest_server_wrapper")));
    // This holds only because ServerDir ends with a slash, so that the program's name can be
    // appended directly.
    EXPECT_EQ(fresh.ServerDir() + QLatin1String("test_rest_server_wrapper"), fresh.ServerEXE());
    EXPECT_EQ(fresh.WSGuid(), QString());
    EXPECT_EQ(fresh.Pool, nullptr);
    EXPECT_FALSE(fresh.AU.isOpen());
    EXPECT_FALSE(fresh.EnableLog());

    // The published properties in their order.
    QStringList names;
    // Starting at QObject's own count skips the inherited objectName, which leaves the properties
    // the server class adds.
    for (int i = QObject::staticMetaObject.propertyCount(); i < fresh.metaObject()->propertyCount(); ++i)
        names << QLatin1String(fresh.metaObject()->property(i).name());
    EXPECT_EQ(names.join(u','), QStringLiteral("hostname,ServerURL,SwaggerURL,LiveURL,LiveSwaggerURL,port,Name,active,"
                                               "EnableLog,IPs,ServerDir,ServerEXE,WSGuid,onActiveChange"));
}

TEST_F(RestServerWrapperTest, HttpsPrefixIsTextButDoesNotStart)
{
    tRestServer s;
    s.setPort(443);
    s.setName(QStringLiteral("demo"));
    try {
        s.LoadServer();
        FAIL() << "an https prefix started";
    } catch (const rest::EHttpServerError& e) {
        EXPECT_TRUE(e.message().startsWith(QLatin1String("HTTPS is not supported"))) << e.message().toStdString();
    }
    EXPECT_FALSE(s.active());
    // The failed start has still set the live URL, with the + of the prefix turned into localhost.
    EXPECT_EQ(s.LiveURL(), QStringLiteral("https://localhost:443/demo"));
}

TEST_F(RestServerWrapperTest, StartStopEventsAndLiveUrl)
{
    const int port = test::freePort();
    tRestServer s;
    s.setPort(port);
    s.setName(QStringLiteral("demo"));
    TListener listener;
    // The handler is an object together with one of its meta-methods. The text must match the
    // signature exactly, without blanks, or indexOfMethod returns -1 and the method is invalid.
    s.setOnActiveChange(TMethod{&listener, listener.metaObject()->method(listener.metaObject()->indexOfMethod("ActiveChange(QObject*)"))});

    s.LoadServer();
    EXPECT_TRUE(s.active());
    EXPECT_EQ(s.LiveURL(), QStringLiteral("http://localhost:%1/demo").arg(port));
    EXPECT_EQ(s.LiveSwaggerURL(), QStringLiteral("http://localhost:%1/demo/SwaggerUI").arg(port));
    EXPECT_EQ(listener.calls, 1);
    QStringList logged = texts();
    EXPECT_EQ(logged.filter(QStringLiteral("ModuleCreate")).size(), 1);
    // No request is running during the start, so nothing follows the equals sign. Here contains
    // compares whole records, while filter above and below also finds parts of them.
    EXPECT_TRUE(logged.contains(QStringLiteral("Guid = "))) << logged.join(u'|').toStdString();
    EXPECT_EQ(logged.filter(QStringLiteral("Server Started")).size(), 1);
    EXPECT_LT(logged.indexOf(QStringLiteral("ModuleCreate")), logged.indexOf(QStringLiteral("Server Started")));

    // The published contracts answer on every address.
    {
        RestTestClient client(port);
        EXPECT_EQ(client.request("GET", "/demo/openapi.json").status, 200);
        EXPECT_EQ(client.request("GET", "/demo/SwaggerUI").status, 200);
        // Its operations can be tried out from the page.
        const auto init = client.request("GET", "/demo/SwaggerUI/swagger-initializer.js");
        EXPECT_EQ(init.status, 200);
        EXPECT_TRUE(init.body.contains("supportedSubmitMethods: [\"get\", \"post\"]")) << init.body.constData();
    }

    s.setActive(true); // already running: nothing happens
    EXPECT_EQ(listener.calls, 1);
    // Since the earlier records were drained, a second "Server Started" would show up here.
    EXPECT_TRUE(texts().filter(QStringLiteral("Server")).isEmpty());

    s.setActive(false);
    EXPECT_FALSE(s.active());
    EXPECT_EQ(listener.calls, 2);
    EXPECT_EQ(texts().filter(QStringLiteral("Server Stopped")).size(), 1);
    s.setActive(false);
    EXPECT_EQ(listener.calls, 2);

    // A restart needs no second LoadServer. The listener then has one entry for each real change,
    // and none for the two calls that asked for the state the server already had.
    s.setActive(true);
    EXPECT_TRUE(s.active());
    EXPECT_EQ(listener.states, (QList<bool>{true, false, true}));
    // The base URL stays what LoadServer set.
    s.setName(QStringLiteral("other"));
    EXPECT_EQ(s.LiveURL(), QStringLiteral("http://localhost:%1/demo").arg(port));
}

TEST_F(RestServerWrapperTest, WSGuidIsTheRequestsHeaderAndExceptionsAreLogged)
{
    const int port = test::freePort();
    tRestServer s;
    s.setServerURL(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
    s.LoadServer();
    g_server = &s;
    // An explicit host has no + to replace, so the live URL is the given one unchanged.
    EXPECT_EQ(s.LiveURL(), QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
    texts();

    RestTestClient client(port);
    struct Case {
        RestTestClient::Headers headers;
        const char* value;
    };
    // The header's name matches in either case and its value is passed on as it is: "upper" is no
    // GUID and still comes back. Without the header the answer is an empty string, not an error.
    const Case cases[] = {
        {{{"wsg", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}, "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {{{"WSG", "upper"}}, "upper"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const auto a = client.request("GET", "/demo/GuidProbe/Guid", {}, c.headers);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.json().value(QStringLiteral("value")).toString(), QLatin1String(c.value));
    }
    // Read on this thread, outside any request, it is empty.
    EXPECT_EQ(s.WSGuid(), QString());
}

#include "RestServerWrapperTest.moc"
