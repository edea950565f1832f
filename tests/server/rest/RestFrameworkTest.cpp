/*
 * Runs a REST server inside the test process and checks, over real loopback connections, its
 * statuses, headers, bodies and when it closes a connection. The fixture ties a RestServer to an
 * HttpDispatcher on a free port and starts it. Its tests then send requests through
 * RestTestClient, through raw bytes on that client's socket, or through RestClient. Limits and
 * time-outs that a test lowers are set between a Stop and a Start. The other tests mostly call the
 * text, prefix and registry functions directly, without a connection. The service registry and the
 * live-object counters are shared by the whole process.
 */
#include "RestTestClient.h"
#include "TestContracts.h"
#include "TestSupport.h"

#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestClient.h"
#include "server/rest/RestJson.h"
#include "server/rest/RestServer.h"
#include "server/rest/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QThread>
#include <QDateTime>
#include <QUrl>

#include <poll.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

using namespace vorn;
using namespace vorn::rest;
using vorn::test::RestTestClient;

namespace {

// Called by the fixture before each of its tests and by tests without the fixture. Several tests
// in one process therefore repeat the registration, and registerProbeContracts has to accept that.
void registerOnce()
{
    test::registerProbeContracts();
}

// Gives each test its own dispatcher and server, so a changed limit or handler does not carry over
// to the next test. The server is declared after the dispatcher and is therefore destroyed first,
// while the dispatcher it refers to still exists.
class RestServerFixture : public ::testing::Test {
protected:
    // Everything the service needs is set before Start: base URL, thread count, dispatcher link
    // and exception handler. Start comes last because requests can arrive from then on.
    void SetUp() override
    {
        registerOnce();
        // The port is chosen before the server binds it, because the base URL and the test clients
        // both need the number.
        port = test::freePort();
        server.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
        // Four threads are half the eight clients of ConcurrentKeepAliveClients, so that test has
        // more open connections than threads to serve them.
        dispatcher.setThreadCount(4);
        server.setDispatcher(&dispatcher);
        server.onModuleException = [this](RestServer*, ModuleExceptionArgs* args) {
            // The handler runs on a thread of the dispatcher while the test reads the same fields
            // on its own thread, so both sides take this lock.
            std::lock_guard guard(eventLock);
            exceptionMessages.push_back(args->errorMessage);
            exceptionOnMainThread = QThread::currentThread() == qApp->thread();
        };
        dispatcher.Start();
    }
    // Some tests have already called Stop themselves, so this can be a second Stop in a row and
    // must do no harm. It also fires any onStop handler still set, after the test's locals are
    // gone.
    void TearDown() override { dispatcher.Stop(); }

    // Takes the rest without a leading slash: path("ProbeService/Ping") gives
    // "/demo/ProbeService/Ping", where "/demo" has to match the base URL set in SetUp.
    std::string path(const std::string& rest) const { return "/demo/" + rest; }

    int port = 0;
    HttpDispatcher dispatcher;
    RestServer server;
    std::mutex eventLock;
    std::vector<QString> exceptionMessages;
    // Starts as true so that the later check for false can pass only if the handler really ran,
    // and ran on another thread.
    bool exceptionOnMainThread = true;
};

// One request and its expected answer. How expect is read depends on status: from 400 up it is the
// exact error message, below that the JSON of the whole answer. A null expect means an empty body
// for a success, and an unchecked message for an error.
struct Case {
    const char* name;
    const char* method;
    const char* target; // under the base path
    const char* body;   // nullptr: none
    int status;
    const char* expect; // JSON text of the whole answer, or the error message
};

// Text that is no JSON object yields an empty object instead of an error, so the expected text in
// a table must itself be valid. Comparing objects ignores indentation and the order of members.
QJsonObject parsed(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Whether the server ends the connection within ms: end of stream or reset, not merely silence.
bool closedWithin(boost::asio::ip::tcp::socket& socket, int ms)
{
    // The end time is fixed once, so a server that keeps sending data cannot stretch the wait
    // beyond ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char scrap[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        // Waiting in poll puts a bound on the wait, which a blocking read alone would not have. A
        // closed or reset connection also wakes poll, although only POLLIN is asked for.
        pollfd p{socket.native_handle(), POLLIN, 0};
        // A time-out and a failed poll both count as "not closed". The left <= 0 test comes first
        // because a negative time-out would make poll wait without end.
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return false;
        boost::beast::error_code ec;
        // Bytes still in transit, such as the rest of an answer, are read and dropped; only the
        // error that follows them tells that the stream has ended.
        socket.read_some(boost::asio::buffer(scrap), ec);
        if (ec)
            return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }
}

} // namespace

// Sends the whole table over one connection, so an error answer that left part of its request
// unread would spoil the case after it.
TEST_F(RestServerFixture, BindsParametersAndAnswersValues)
{
    // The integers are chosen at the edges of their types. For Add, -2147483648 + 9007199254740993
    // is 9007197107257345; the second number is 2^53 + 1, which a double cannot hold, so a detour
    // through double would lose the last digit. In the query of Sum, "%32" decodes to "2", and 1.5
    // + 2 gives 3.5.
    const Case cases[] = {
        {"string", "POST", "ProbeService/Echo", R"({"text":"h\u00e9 \"x\""})", 200, R"({"value":"hé \"x\""})"},
        {"the last control character", "POST", "ProbeService/Echo", R"({"text":"\u001f\u0020"})", 200, R"({"value":"\u001f "})"},
        {"the edge of ASCII", "POST", "ProbeService/Echo", R"({"text":"\u007f\u0080"})", 200, R"({"value":"\u007f\u0080"})"},
        {"names ignore case, unknown members skipped", "POST", "probeservice/ECHO", R"({"TEXT":"a","other":1})", 200, R"({"value":"a"})"},
        {"missing member", "POST", "ProbeService/Echo", R"({"txt":"a"})", 400, "Missing value for parameter \"text\""},
        {"null member counts as missing", "POST", "ProbeService/Echo", R"({"text":null})", 400, "Missing value for parameter \"text\""},
        {"empty body", "POST", "ProbeService/Echo", "", 400, "Missing value for parameter \"text\""},
        {"array body", "POST", "ProbeService/Echo", "[1,2]", 400, "The request body is not a JSON object"},
        {"broken body", "POST", "ProbeService/Echo", "{\"text\":", 400, "The request body is not a JSON object"},
        {"wrong type", "POST", "ProbeService/Echo", R"({"text":5})", 400, "Invalid value for parameter \"text\""},
        {"boolean", "POST", "ProbeService/Negate", R"({"value":false})", 200, R"({"value":true})"},
        {"boolean as text", "POST", "ProbeService/Negate", R"({"value":" TRUE "})", 200, R"({"value":false})"},
        {"boolean as 1", "POST", "ProbeService/Negate", R"({"value":"1"})", 200, R"({"value":false})"},
        {"boolean as 0", "POST", "ProbeService/Negate", R"({"value":"0"})", 200, R"({"value":true})"},
        {"boolean as false", "POST", "ProbeService/Negate", R"({"value":"False"})", 200, R"({"value":true})"},
        {"boolean as other text", "POST", "ProbeService/Negate", R"({"value":"yes"})", 400, "Invalid value for parameter \"value\""},
        {"boolean as a number", "POST", "ProbeService/Negate", R"({"value":1})", 400, "Invalid value for parameter \"value\""},
        {"32 and 64 bit integers", "POST", "ProbeService/Add", R"({"a":-2147483648,"b":9007199254740993})", 200,
         R"({"value":9007197107257345})"},
        {"32 bit maximum", "POST", "ProbeService/Add", R"({"a":2147483647,"b":1})", 200, R"({"value":2147483648})"},
        {"integers as text", "POST", "ProbeService/Add", R"({"a":" 7","b":"-8"})", 200, R"({"value":-1})"},
        {"32 bit overflow", "POST", "ProbeService/Add", R"({"a":2147483648,"b":1})", 400, "Invalid value for parameter \"a\""},
        {"fraction for an integer", "POST", "ProbeService/Add", R"({"a":1.5,"b":1})", 400, "Invalid value for parameter \"a\""},
        {"GET takes the query", "GET", "ProbeService/Sum?A=1.5&b=%32", nullptr, 200, R"({"value":3.5})"},
        {"query parameter missing", "GET", "ProbeService/Sum?A=1", nullptr, 400, "Missing value for parameter \"B\""},
        {"query number broken", "GET", "ProbeService/Sum?A=x&B=1", nullptr, 400, "Invalid value for parameter \"A\""},
        {"variant", "POST", "ProbeService/Mirror", R"({"value":[1,"two",{"x":true}]})", 200, R"({"value":[1,"two",{"x":true}]})"},
        {"operation without parameters", "GET", "ProbeService/Ping", nullptr, 200, R"({"value":"pong"})"},
        {"no result", "POST", "ProbeService/Nothing", "", 204, nullptr},
        {"nil object", "POST", "ProbeService/GetItem", R"({"name":""})", 404, "Requested entity does not exist"},
        {"wrong method", "GET", "ProbeService/Echo?text=a", nullptr, 405, nullptr},
        {"wrong method on GET operation", "POST", "ProbeService/Sum", "{}", 405, nullptr},
        {"unknown operation", "POST", "ProbeService/Nope", "{}", 404, nullptr},
        {"unknown contract", "POST", "NoService/Echo", "{}", 404, nullptr},
        {"too many segments", "POST", "ProbeService/Echo/x", "{}", 404, nullptr},
        {"contract without implementation", "GET", "DormantService/Hello?who=x", nullptr, 501, nullptr},
    };
    RestTestClient client(port);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null body in the table is sent as an empty one, so GET cases and POST cases share this
        // call.
        const auto a = client.request(c.method, path(c.target), c.body ? QByteArray(c.body) : QByteArray());
        EXPECT_EQ(a.status, c.status) << a.body.constData();
        if (c.status >= 400) {
            // Each error answer needs a non-empty code and a text message, even where the table
            // does not fix the wording.
            const QJsonObject error = a.json().value(QStringLiteral("error")).toObject();
            EXPECT_FALSE(error.value(QStringLiteral("code")).toString().isEmpty()) << a.body.constData();
            EXPECT_TRUE(error.value(QStringLiteral("message")).isString()) << a.body.constData();
            if (c.expect) {
                EXPECT_EQ(a.errorMessage(), QString::fromUtf8(c.expect));
            }
        } else if (c.expect) {
            // Compares parsed objects, so the indentation of the answer plays no part here;
            // WritesObjectsFromTheirFieldsIndented checks the exact text.
            EXPECT_EQ(a.json(), parsed(c.expect)) << a.body.constData();
            EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8");
        } else {
            EXPECT_TRUE(a.body.isEmpty());
        }
        // A 405 answer has to name the permitted methods in an Allow header.
        if (c.status == 405) {
            EXPECT_FALSE(a.header("allow").empty());
        }
        // Refusals such as 400, 404, 405 and 501 must leave the connection open just as successes
        // do.
        EXPECT_TRUE(a.keepAlive);
    }
    // A character outside the BMP, escaped as a surrogate pair or as its bytes, goes back as its
    // four UTF-8 bytes.
    const auto emoji = client.request("POST", path("ProbeService/Echo"), "{\"text\":\"\\ud83d\\ude00|\xF0\x9F\x98\x80\"}");
    EXPECT_EQ(emoji.status, 200);
    // Looks at the raw bytes, because a JSON parser would turn an escaped pair into the same
    // character and hide the difference.
    EXPECT_TRUE(emoji.body.contains("\"\xF0\x9F\x98\x80|\xF0\x9F\x98\x80\"")) << emoji.body.toHex(' ').constData();
    // Paths outside the base answer 404 too.
    EXPECT_EQ(client.request("POST", "/other/ProbeService/Echo", R"({"text":"a"})").status, 404);
    // "/demox" begins with the characters of "/demo" but is another path segment, so comparing the
    // start of the string is not enough.
    EXPECT_EQ(client.request("POST", "/demox/ProbeService/Echo", R"({"text":"a"})").status, 404);
}

// A body's values nest 512 levels at most, a skipped member's too; deeper is a bad body, and a
// hostile depth costs the server nothing.
TEST_F(RestServerFixture, NestingOfABodyIsBounded)
{
    // Builds arrays inside one another: nested(3) is "[[[]]]". The innermost array is empty, so
    // the number of levels equals the number of opening brackets.
    const auto nested = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
    // The limit counts the levels of a member's value without the body's own object, which is why
    // 512 arrays inside the braces still pass. The last body never closes its brackets, so it is
    // broken as well as too deep and must be refused either way.
    const struct {
        const char* name;
        QByteArray body;
        int status;
    } cases[] = {
        {"512 levels", "{\"value\":" + nested(512) + "}", 200},
        {"513 levels", "{\"value\":" + nested(513) + "}", 400},
        {"513 levels in a skipped member", "{\"other\":" + nested(513) + ",\"value\":1}", 400},
        {"100000 levels", "{\"value\":" + QByteArray(100000, '[') + "}", 400},
    };
    RestTestClient client(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = client.request("POST", path("ProbeService/Mirror"), c.body);
        EXPECT_EQ(a.status, c.status);
        if (c.status == 200) {
            // The answer comes back indented, so it is compared as a parsed array and not as text.
            EXPECT_EQ(a.json().value(QStringLiteral("value")), QJsonDocument::fromJson(nested(512)).array());
        } else {
            EXPECT_EQ(a.errorMessage(), QStringLiteral("The request body is not a JSON object"));
        }
    }
    // Shows that the server still serves an ordinary request after it has refused the 100000 open
    // brackets.
    EXPECT_EQ(client.request("GET", path("ProbeService/Ping")).status, 200);
}

// Every member of a body is checked, a skipped one too: a body that is not JSON is refused whole.
TEST_F(RestServerFixture, MalformedBodiesAreRefusedWhole)
{
    // The first row is the control: the skipped member holds unusual but valid JSON and the call
    // succeeds. In most other rows the fault sits in "other", which Echo does not use. In the two
    // rows that are one closer short, "text" comes before the fault, so having found the parameter
    // already must not save the body.
    const struct {
        const char* name;
        QByteArray body;
        int status;
    } cases[] = {
        {"nested empty values, numbers and escapes", R"({"other":{"a":{},"b":[],"c":[-0.5e+3,1E-2,0],"d":"\u00e9\n\/"},"text":"a"})", 200},
        {"a bad escape", R"({"other":"\q","text":"a"})", 400},
        {"a sign without digits", R"({"other":-,"text":"a"})", 400},
        {"a point without digits", R"({"other":1.,"text":"a"})", 400},
        {"a member without a name", R"({"other":{:2},"text":"a"})", 400},
        {"an array with a hole", R"({"other":[1,],"text":"a"})", 400},
        {"a trailing comma, one closer short", R"({"text":"a","other":{"b":1,})", 400},
        {"an array hole, one closer short", R"({"text":"a","other":[[1,]})", 400},
        {"a member without a colon", R"({"text" "a"})", 400},
        {"bytes that are no UTF-8", "{\"text\":\"\xff\"}", 400},
    };
    RestTestClient client(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = client.request("POST", path("ProbeService/Echo"), c.body);
        EXPECT_EQ(a.status, c.status) << a.body.constData();
        // The message is the same for each kind of fault, so the table needs only a status.
        if (c.status == 400) {
            EXPECT_EQ(a.errorMessage(), QStringLiteral("The request body is not a JSON object"));
        }
    }
}

// Checks the first answer as exact text, since field order, names and indentation are part of the
// format. The list answers are then checked by content, and the live counters last.
TEST_F(RestServerFixture, WritesObjectsFromTheirFieldsIndented)
{
    RestTestClient client(port);
    auto a = client.request("POST", path("ProbeService/GetItem"), R"({"name":"one"})");
    ASSERT_EQ(a.status, 200);
    // Ancestors' fields first, one leading capital F removed, JsonIgnore left out, dates in ISO form.
    EXPECT_EQ(a.body.toStdString(),
              "{\n"
              "    \"$id\": 1,\n"
              "    \"fBaseName\": \"one\",\n"
              "    \"Info\": \"\\\"quoted\\\"\\n\",\n"
              "    \"Size\": -1,\n"
              "    \"When\": \"2023-06-29T14:05:07.550\",\n"
              "    \"fFlag\": true\n"
              "}\n");

    a = client.request("POST", path("ProbeService/GetList"), R"({"root":"/r","count":2})");
    ASSERT_EQ(a.status, 200);
    const QJsonObject list = a.json();
    // The numbering follows the order of writing and starts again with each answer: the list gets
    // 1 and its two items 2 and 3.
    EXPECT_EQ(list.value(QStringLiteral("$id")).toInt(), 1);
    // QJsonObject returns its keys sorted, capitals before small letters, so this checks which
    // members exist and not the order they were written in.
    EXPECT_EQ(list.keys(), (QStringList{"$id", "Info", "Items", "Root", "count", "fBaseName"}));
    const QJsonArray items = list.value(QStringLiteral("Items")).toArray();
    // An assertion and not an expectation, because the lines below index into the array.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("$id")).toInt(), 2);
    EXPECT_EQ(items[1].toObject().value(QStringLiteral("$id")).toInt(), 3);
    // The time is exactly noon, so the text ends at the minutes: zero seconds and milliseconds are
    // left out.
    EXPECT_EQ(items[1].toObject().value(QStringLiteral("When")).toString(), QStringLiteral("2023-06-30T12:00"));

    // Checked in the raw text because an empty list has a form of its own: "[]" on one line,
    // without line breaks inside.
    a = client.request("POST", path("ProbeService/GetList"), R"({"root":"","count":0})");
    EXPECT_TRUE(a.body.contains("\"Items\": [],")) << a.body.constData();

    // Every result object was freed once its answer was written: the next request on this
    // connection runs after the previous one ended. The service objects are gone after a stop.
    client.request("GET", path("ProbeService/Ping"));
    EXPECT_EQ(test::g_liveResults.load(), 0);
    dispatcher.Stop();
    EXPECT_EQ(test::TProbeService::live.load(), 0);
}

// The number counts days from 1899-12-30 and its fraction is the time of day: 845 minutes of 1440
// give 14:05. Zero parts are dropped from the end, so midnight leaves just the date. For a
// negative value the whole part goes back and the fraction still counts forward: -1.25 is one day
// back, then a quarter day on, which gives 06:00 on 1899-12-29.
TEST(RestJsonText, DateTimeForms)
{
    const std::pair<double, const char*> cases[] = {
        {0, "1899-12-30"},
        {45106, "2023-06-29"},
        {45106 + (14 * 60 + 5) / 1440.0, "2023-06-29T14:05"},
        {45106 + (14 * 3600 + 5 * 60 + 7) / 86400.0, "2023-06-29T14:05:07"},
        {45106 + (14 * 3600 + 5 * 60 + 7.25) / 86400.0, "2023-06-29T14:05:07.250"},
        {-1.25, "1899-12-29T06:00"},
    };
    for (const auto& [days, text] : cases)
        EXPECT_EQ(isoDateTimeText(days), QString::fromLatin1(text)) << days;
}

// Every kind of value an answer can carry, as the text of its "value" member.
TEST(RestJsonText, ValueKinds)
{
    // Some rows need a second look. The colour 0x0080ff is written as a plain number, 128 * 256 +
    // 255 = 33023. The largest quint64 is 2^64 - 1 but its text ends in 616, which is 2^64, the
    // nearest double: above the signed range the digits are not exact. A TDate drops its fraction,
    // so 45106.75 gives the date alone.
    const struct {
        const char* name;
        QVariant value;
        const char* text;
    } cases[] = {
        {"unsigned 64 bit", QVariant::fromValue(quint64(42)), "42"},
        {"unsigned 64 bit beyond the signed range", QVariant::fromValue(std::numeric_limits<quint64>::max()), "18446744073709551616"},
        {"char", QVariant::fromValue(char('A')), "65"},
        {"colour", QVariant::fromValue(TColor(0x0080ff)), "33023"},
        {"bytes", QVariant(QByteArray("h\xc3\xa9")), "\"h\xc3\xa9\""},
        {"date", QVariant::fromValue(TDate(45106.75)), "\"2023-06-29\""},
        {"time", QVariant::fromValue(TTime((6 * 3600 + 7.25) / 86400)), "\"06:00:07.250\""},
        {"Qt date and time", QVariant(QDateTime(QDate(2023, 6, 29), QTime(14, 5))), "\"2023-06-29T14:05\""},
        {"Qt date", QVariant(QDate(2023, 6, 29)), "\"2023-06-29\""},
        {"string list", QVariant(QStringList{"a", "b"}), "[\n        \"a\",\n        \"b\"\n    ]"},
        {"map", QVariant(QVariantMap{{"k", 1}}), "{\n        \"k\": 1\n    }"},
        {"null", QVariant::fromValue(nullptr), "null"},
        // A lone surrogate (a file name's byte that is no UTF-8) as its escape, first, inside or last.
        {"lone surrogates", QVariant(QString::fromUtf16(u"\xDCE9" "a\xD83D\xDE00" "b\xDC80")), "\"\\udce9a\xF0\x9F\x98\x80" "b\\udc80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value sits one level deep in the answer, which is why list elements in the table are
        // indented by eight blanks and their closing bracket by four.
        EXPECT_EQ(valueAnswer(c.value).toStdString(), std::string("{\n    \"value\": ") + c.text + "\n}\n");
    }
}

// The samples fix when the E goes: before the capital F of "EFOpenError" it is cut, before the
// small x of "Exception" it stays. A name without a leading E is unchanged.
TEST(RestErrorCode, StripsTheLeadingE)
{
    EXPECT_EQ(errorCodeOf(QStringLiteral("EFOpenError")), QStringLiteral("FOpenError"));
    EXPECT_EQ(errorCodeOf(QStringLiteral("Exception")), QStringLiteral("Exception"));
    EXPECT_EQ(errorCodeOf(QStringLiteral("runtime_error")), QStringLiteral("runtime_error"));
}

// Sends two bodies that fail to bind and one that reaches the operation, then counts the events to
// tell the two kinds of failure apart.
TEST_F(RestServerFixture, ExceptionsAnswer500AfterTheModuleEvent)
{
    RestTestClient client(port);
    // A parameter that does not bind is answered before the operation runs: it is never called.
    for (const char* body : {R"({"message":5})", R"({"other":"x"})"})
        EXPECT_EQ(client.request("POST", path("ProbeService/Fail"), body).status, 400) << body;
    const auto a = client.request("POST", path("ProbeService/Fail"), R"({"message":"it broke"})");
    EXPECT_EQ(a.status, 500);
    // The code comes from the type of the exception, the message from its text, so a client can
    // tell failures apart without reading the wording.
    EXPECT_EQ(a.errorCode(), QStringLiteral("ProbeFailure"));
    EXPECT_EQ(a.errorMessage(), QStringLiteral("it broke"));
    std::lock_guard guard(eventLock);
    // Exactly one event proves that the two unbound calls raised none. The module event has to run
    // before the answer goes out; otherwise this check could come too early and find nothing.
    ASSERT_EQ(exceptionMessages.size(), 1u);
    EXPECT_EQ(exceptionMessages[0], QStringLiteral("it broke"));
    EXPECT_FALSE(exceptionOnMainThread);
    // The connection stays usable.
    EXPECT_EQ(client.request("GET", path("ProbeService/Ping")).status, 200);
}

// Sends the header as "WSG" and asks for "wsg", so the lookup has to ignore case. The second
// request repeats the question without the header and must get an empty text: a header lives for
// one request, even on a connection that stays open.
TEST_F(RestServerFixture, RequestContextHeaders)
{
    RestTestClient client(port);
    auto a = client.request("GET", path("ProbeService/Header?name=wsg"), {}, {{"WSG", "guid-1"}});
    EXPECT_EQ(a.json().value(QStringLiteral("value")).toString(), QStringLiteral("guid-1"));
    a = client.request("GET", path("ProbeService/Header?name=wsg"));
    EXPECT_EQ(a.json().value(QStringLiteral("value")).toString(), QString());
}

// An Origin is the server's own only if scheme, host and port all match, with the case of the
// scheme ignored. The rows change one part at a time, such as port + 1 or https in place of http.
// "null" is the literal text browsers send for an origin they do not disclose, and it is refused
// too.
TEST_F(RestServerFixture, RefusesForeignOrigins)
{
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const std::pair<std::string, int> cases[] = {
        {own, 200},
        {"HTTP://127.0.0.1:" + std::to_string(port), 200},
        {"http://evil.example", 403},
        {"http://127.0.0.1:" + std::to_string(port + 1), 403},
        {"https://127.0.0.1:" + std::to_string(port), 403},
        {"null", 403},
    };
    RestTestClient client(port);
    for (const auto& [origin, status] : cases) {
        SCOPED_TRACE(origin);
        const auto a = client.request("POST", path("ProbeService/Echo"), R"({"text":"a"})", {{"Origin", origin}});
        EXPECT_EQ(a.status, status);
        if (status == 403) {
            EXPECT_EQ(a.errorCode(), QStringLiteral("Forbidden"));
        }
    }
}

// Downloads first, then uploads to one target in three framings over the same connection. Each
// upload has another length (10, 7 and 5 bytes), so an answer left over from the one before would
// show.
TEST_F(RestServerFixture, StreamsInAndOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString small = dir.filePath(QStringLiteral("small.bin"));
    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    {
        // The inner block closes both files before any request, so their content is on disk when
        // the service opens them.
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello stream");
        QFile e(empty);
        // Opening for writing is enough to create the empty file.
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    }
    RestTestClient client(port);
    // Builds the body through QJsonDocument so that any character in the path is escaped
    // correctly.
    auto body = [](const QString& p) { return QJsonDocument(QJsonObject{{QStringLiteral("afile"), p}}).toJson(); };
    auto a = client.request("POST", path("ProbeService/Download"), body(small));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, QByteArray("hello stream"));
    EXPECT_EQ(a.header("content-length"), "12");
    // A stream without bytes is answered as 204, not as 200 with length 0. The call with an empty
    // path below gets the same status.
    EXPECT_EQ(client.request("POST", path("ProbeService/Download"), body(empty)).status, 204);
    EXPECT_EQ(client.request("POST", path("ProbeService/Download"), body(QString())).status, 204);

    // Raw body with a length, chunked, and after "Expect: 100-continue".
    const QString target = dir.filePath(QStringLiteral("up.bin"));
    // The path travels in the query, where "&" would end the value and "+" would be read as a
    // blank, so it is percent-encoded.
    const std::string upload = path("ProbeService/Upload?afile=") + QUrl::toPercentEncoding(target).toStdString();
    a = client.request("POST", upload, QByteArray("0123456789"));
    EXPECT_EQ(a.json().value(QStringLiteral("value")).toInteger(), 10);

    // The chunk sizes are hexadecimal and the chunk of size 0 ends the body: 3 + 4 gives the 7
    // bytes expected below.
    client.sendRaw("POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
    a = client.read();
    EXPECT_EQ(a.json().value(QStringLiteral("value")).toInteger(), 7);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Reading the file back shows that the chunk sizes and line ends did not get into the data,
    // and that the ten bytes of the earlier upload were replaced.
    EXPECT_EQ(f.readAll(), QByteArray("abcdefg"));

    // Only the head is sent; the body waits for the interim answer. If the server waited for the
    // body first, both sides would stand still.
    client.sendRaw("POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    // 25 is the exact length of the interim answer, 21 characters and two line ends. Reading more
    // would take bytes of the final answer away from client.read().
    std::string interim(25, '\0');
    boost::asio::read(client.socket(), boost::asio::buffer(interim));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    client.sendRaw("12345");
    a = client.read();
    EXPECT_EQ(a.json().value(QStringLiteral("value")).toInteger(), 5);

    // A missing query parameter is answered without reading the body; the connection survives.
    a = client.request("POST", path("ProbeService/Upload"), QByteArray("xyz"));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.errorMessage(), QStringLiteral("Missing value for parameter \"afile\""));
    EXPECT_EQ(client.request("GET", path("ProbeService/Ping")).status, 200);
}

TEST_F(RestServerFixture, ClientLeavingDuringADownload)
{
    // The client goes away while a file answer is being sent: the server goes on serving (a
    // broken pipe must not end the process).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 32 blocks of 1 MiB are meant to exceed what the socket buffers hold, so the server still
        // has data to send when the client closes.
        const QByteArray block(1024 * 1024, 'b');
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(f.write(block), block.size());
    }
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("afile"), big}}).toJson();
    for (int i = 0; i < 3; ++i) {
        RestTestClient client(port);
        client.sendRaw("POST " + path("ProbeService/Download") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                       + std::to_string(body.size()) + "\r\n\r\n" + body.toStdString());
        char some[4096];
        // Waits for the first 4096 bytes, so the answer has certainly begun before the connection
        // is closed under it.
        boost::asio::read(client.socket(), boost::asio::buffer(some));
        client.socket().close();
    }
    // Uses a new connection, since those in the loop were closed on purpose.
    RestTestClient client(port);
    EXPECT_EQ(client.request("GET", path("ProbeService/Ping")).status, 200);
}

TEST_F(RestServerFixture, BoundsHeaderAndJsonBody)
{
    {
        RestTestClient client(port);
        // The single header value of 20000 characters is over the limit for a request's head,
        // which has its own status, 431, apart from the 413 for a body.
        const auto a = client.request("GET", path("ProbeService/Ping"), {}, {{"X-Big", std::string(20000, 'x')}});
        EXPECT_EQ(a.status, 431);
        EXPECT_FALSE(a.errorCode().isEmpty());
    }
    // Settings are read when the service starts.
    dispatcher.Stop();
    server.maxJsonBodyBytes = 64;
    dispatcher.Start();
    RestTestClient client(port);
    // The body has 9 + 100 + 2 = 111 bytes and exceeds the limit of 64; the one after it has 16
    // and passes.
    const auto a = client.request("POST", path("ProbeService/Echo"), "{\"text\":\"" + QByteArray(100, 'x') + "\"}");
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(client.request("POST", path("ProbeService/Echo"), R"({"text":"short"})").status, 200);
}

TEST_F(RestServerFixture, RefusesBodiesOfUnknownLength)
{
    // A transfer coding other than a final "chunked" leaves the body's end unknown: 400 and close,
    // so what follows is never taken for a request of its own.
    const std::string ping = "GET " + path("ProbeService/Ping") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The last row does end in "chunked" but also gives a Content-Length. Two statements about
    // where the body ends are refused as well, in either order of the headers.
    const char* framings[] = {
        "Transfer-Encoding: gzip\r\n",
        "Transfer-Encoding: chunked, identity\r\n",
        "Transfer-Encoding: identity\r\nContent-Length: 0\r\n",
        "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n",
    };
    for (const char* framing : framings) {
        SCOPED_TRACE(framing);
        RestTestClient client(port);
        // The framing header completes the first request's head, and a second request follows in
        // the same write. Its bytes are thus already under way when the server has to decide about
        // the first.
        client.sendRaw(ping + framing + "\r\n" + ping + "\r\n");
        const auto a = client.read();
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.errorCode(), QStringLiteral("BadRequest"));
        EXPECT_TRUE(closedWithin(client.socket(), 5000));
    }
    // Chunked framing from an HTTP/1.0 peer is served, but the connection ends after it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string upload = path("ProbeService/Upload?afile=") + QUrl::toPercentEncoding(dir.filePath(QStringLiteral("x"))).toStdString();
    RestTestClient client(port);
    // The peer asks for keep-alive and sends a further request at once. The upload must still be
    // answered with its 3 bytes, and the answer must announce the close.
    client.sendRaw("POST " + upload + " HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                   + ping + "\r\n");
    const auto a = client.read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json().value(QStringLiteral("value")).toInteger(), 3);
    EXPECT_FALSE(a.keepAlive);
    EXPECT_TRUE(closedWithin(client.socket(), 5000));
}

TEST_F(RestServerFixture, BoundsChunkFraming)
{
    // Chunk extensions and trailers are framing, bounded like a header: the connection ends
    // instead of the server buffering them without end.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string upload = path("ProbeService/Upload?afile=") + QUrl::toPercentEncoding(dir.filePath(QStringLiteral("x"))).toStdString();
    const std::string head = "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The first text stops inside a chunk extension, the second inside a trailer line after the
    // last chunk. In both, the filler sent next continues a line that never ends.
    const std::string framings[] = {head + "1;", head + "1\r\na\r\n0\r\nX-Trailer: "};
    for (const std::string& framing : framings) {
        RestTestClient client(port);
        client.sendRaw(framing);
        const std::string filler(64 * 1024, 'a');
        boost::beast::error_code ec;
        // The loop stops at the first failed write, which is how an early close by the server
        // shows here. Otherwise it sends 64 times 64 KiB.
        for (int i = 0; i < 64 && !ec; ++i) // 4 MiB, no line end
            boost::asio::write(client.socket(), boost::asio::buffer(filler), ec);
        EXPECT_TRUE(closedWithin(client.socket(), 5000));
    }
}

// Tries three ways in which a body is read: raw with a length, JSON, and chunked. The JSON head
// stops inside a string, so each "x" sent later is still valid content and cannot end the request
// as bad JSON.
TEST_F(RestServerFixture, BodyTrickleDoesNotHoldAWorker)
{
    // Each byte comes well within the I/O time-out, but far below any useful rate: the request
    // ends after about the time-out instead of holding its worker for as long as the client likes.
    dispatcher.Stop();
    dispatcher.ioTimeoutMs = 1000;
    dispatcher.Start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string upload = path("ProbeService/Upload?afile=") + QUrl::toPercentEncoding(dir.filePath(QStringLiteral("x"))).toStdString();
    // Each head promises 1000 bytes; in the chunked one, 3e8 is 1000 in hexadecimal. At a byte
    // every 100 ms a full body would take 100 seconds, far longer than the test watches.
    const std::string heads[] = {
        "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n",
        "POST " + path("ProbeService/Echo") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{\"text\":\"",
        "POST " + upload + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n",
    };
    for (const std::string& head : heads) {
        SCOPED_TRACE(head);
        RestTestClient client(port);
        client.sendRaw(head);
        bool closed = false;
        // Four seconds are four times the time-out set above, which leaves room for a slow
        // machine.
        for (int i = 0; i < 40 && !closed; ++i) { // up to 4 s, a byte every 100 ms
            boost::beast::error_code ec;
            boost::asio::write(client.socket(), boost::asio::buffer("x", 1), ec);
            // closedWithin also serves as the pause between two bytes, since it waits up to 100 ms
            // while the connection is open. A failed write counts as closed too.
            closed = ec || closedWithin(client.socket(), 100);
        }
        EXPECT_TRUE(closed);
    }
}

// Each thread has its own connection and alternates a plain value with a list of objects, so
// answers of both kinds are written side by side.
TEST_F(RestServerFixture, ConcurrentKeepAliveClients)
{
    constexpr int kClients = 8, kRequests = 150;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            RestTestClient client(port);
            for (int i = 0; i < kRequests; ++i) {
                // The text differs for each request of each client: client 3, request 7 sends
                // 3007, and i stays below 1000. An answer that went to the wrong connection would
                // therefore not match.
                const QByteArray text = QByteArray::number(c * 1000 + i);
                const auto a = client.request("POST", path("ProbeService/Echo"), "{\"text\":\"" + text + "\"}");
                const auto l = client.request("POST", path("ProbeService/GetList"), R"({"root":"r","count":3})");
                // A round counts only if both answers are right, so the expected total is 8 * 150
                // = 1200.
                if (a.status == 200 && a.json().value(QStringLiteral("value")).toString().toLatin1() == text && l.status == 200
                    && l.json().value(QStringLiteral("Items")).toArray().size() == 3)
                    ++good;
            }
            // This request runs after the connection's last list request has ended. Once all
            // threads are joined, the counter below must therefore be back at zero.
            client.request("GET", path("ProbeService/Ping"));
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(good.load(), kClients * kRequests);
    EXPECT_EQ(test::g_liveResults.load(), 0);
}

// Covers one stop and restart: a client that was idle is cut off, a second dispatcher cannot take
// the port meanwhile, and the handlers run in a fixed order.
TEST_F(RestServerFixture, StopClosesConnectionsAndStartsAgain)
{
    RestTestClient idle(port);
    EXPECT_EQ(idle.request("GET", path("ProbeService/Ping")).status, 200);

    // The port is taken while running.
    HttpDispatcher second;
    RestServer other;
    // The same base URL means the same port, so Start has to throw, and the dispatcher must not
    // report itself as active afterwards.
    other.setBaseUrl(server.baseUrl());
    other.setDispatcher(&second);
    EXPECT_THROW(second.Start(), EHttpServerError);
    EXPECT_FALSE(second.active());

    std::vector<std::string> events;
    // The handlers are set after the first Start, so the list records only the restart. They hold
    // references to this test's locals and must be cleared before it ends, because TearDown calls
    // Stop again.
    server.onModuleCreated = [&](RestServer*, RestModule* m) { events.push_back("module " + m->baseUrl().toStdString()); };
    // The "?" marks a wrong state: active() must already be true when onStart runs and already
    // false when onStop runs.
    dispatcher.onStart = [&](HttpDispatcher* d) { events.push_back(d->active() ? "started" : "?"); };
    dispatcher.onStop = [&](HttpDispatcher* d) { events.push_back(d->active() ? "?" : "stopped"); };
    // With no handler running, Stop waits for nothing: far within its bound.
    dispatcher.stopTimeoutMs = 60000;
    // The stop time-out is 60 seconds and the check allows 30, so a Stop that merely waited out
    // its time would fail.
    const auto stopping = std::chrono::steady_clock::now();
    dispatcher.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_FALSE(dispatcher.active());
    dispatcher.Start();
    EXPECT_EQ(events, (std::vector<std::string>{"stopped", "module " + server.baseUrl().toStdString(), "started"}));
    RestTestClient again(port);
    EXPECT_EQ(again.request("GET", path("ProbeService/Ping")).status, 200);
    dispatcher.onStart = dispatcher.onStop = nullptr; // they refer to this test's locals
    server.onModuleCreated = nullptr;
}

// Calls operations by contract and name, with the arguments in declared order; the client chooses
// method, query and body from the contract's meta object. The upload has to precede the download,
// which reads the same file.
TEST_F(RestServerFixture, ClientCallsOperations)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("c.bin"));
    RestClient client;
    client.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
    const QMetaObject* probe = &test::IProbeService::staticMetaObject;
    EXPECT_EQ(client.call(probe, QStringLiteral("Echo"), {QStringLiteral("h\u00e9")}).toString(), QStringLiteral("h\u00e9"));
    // The integer 2 is given for a floating-point parameter and has to be converted: 1.25 + 2 is
    // 3.25.
    EXPECT_EQ(client.call(probe, QStringLiteral("Sum"), {1.25, 2}).toDouble(), 3.25);
    EXPECT_EQ(client.call(probe, QStringLiteral("Negate"), {true}).toBool(), false);
    // An object in the answer comes back as a map with the names used in the JSON, not as an
    // instance of the result class.
    const QVariantMap item = client.call(probe, QStringLiteral("GetItem"), {QStringLiteral("n")}).toMap();
    EXPECT_EQ(item.value(QStringLiteral("fBaseName")).toString(), QStringLiteral("n"));
    // The server answers 404 for a nil object, and the client turns that into a null value and not
    // into an exception.
    EXPECT_TRUE(client.call(probe, QStringLiteral("GetItem"), {QString()}).isNull());
    // The bytes become the raw body while the file name goes into the query. The result is the
    // length of "raw bytes", 9.
    EXPECT_EQ(client.call(probe, QStringLiteral("Upload"), {QByteArray("raw bytes"), file}).toLongLong(), 9);
    EXPECT_EQ(client.call(probe, QStringLiteral("Download"), {file}).toByteArray(), QByteArray("raw bytes"));
    try {
        client.call(probe, QStringLiteral("Fail"), {QStringLiteral("no")});
        // Reached only if the call did not throw; without it a silent success would pass the test.
        ADD_FAILURE() << "no exception";
    } catch (const ERestClientError& e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.message(), QStringLiteral("no"));
    }
    try {
        client.call(&test::IDormantService::staticMetaObject, QStringLiteral("Hello"), {QStringLiteral("x")});
        ADD_FAILURE() << "no exception";
    } catch (const ERestClientError& e) {
        EXPECT_EQ(e.status(), 501);
    }
    // Nothing listens on the new port. A failed connection is reported with the same exception
    // type as an error answer, so callers need one handler for both.
    client.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(test::freePort()));
    EXPECT_THROW(client.call(probe, QStringLiteral("Ping")), ERestClientError);
}

// A path of just "/" becomes empty, so joining paths does not double the slash. An IPv6 host loses
// its brackets, and its colons are not taken for the one before the port. Any scheme but http, a
// missing scheme and a port that is no number are refused.
TEST(RestPrefix, ParsesAndRefuses)
{
    const UrlPrefix p = parseUrlPrefix(QStringLiteral("http://+:2002/demo"));
    EXPECT_EQ(p.host, QStringLiteral("+"));
    EXPECT_EQ(p.port, 2002);
    EXPECT_EQ(p.path, QStringLiteral("/demo"));
    EXPECT_EQ(parseUrlPrefix(QStringLiteral("http://+:2002/")).path, QString());
    EXPECT_EQ(parseUrlPrefix(QStringLiteral("http://[::1]:8080/x")).host, QStringLiteral("::1"));
    EXPECT_THROW(parseUrlPrefix(QStringLiteral("https://+:443/demo")), EHttpServerError);
    EXPECT_THROW(parseUrlPrefix(QStringLiteral("+:2002/demo")), EHttpServerError);
    EXPECT_THROW(parseUrlPrefix(QStringLiteral("http://+:x/demo")), EHttpServerError);
}

TEST(RestLifetime, ServerOutlivesItsDispatcher)
{
    registerOnce();
    // Held by pointer so that it can be destroyed before the server, the reverse of the order in
    // the fixture.
    auto dispatcher = std::make_unique<HttpDispatcher>();
    RestServer server;
    server.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(test::freePort()));
    server.setDispatcher(dispatcher.get());
    dispatcher->Start();
    dispatcher.reset(); // stops; the server must not reach it afterwards
    EXPECT_EQ(server.dispatcher(), nullptr);
}

namespace {
class IBadContract : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
public:
    // The contract is marked as one, but a bare QObject pointer is no parameter type the framework
    // can fill from a request.
    Q_INVOKABLE virtual QString Take(QObject* what) = 0;
};
class ILonely : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
public:
    Q_INVOKABLE virtual QString Hi() = 0;
};
// No constructor the framework can call.
class TLonely : public ILonely {
    Q_OBJECT
public:
    explicit TLonely(int) {}
    QString Hi() override { return {}; }
};
} // namespace

// The three refusals have different causes: a parameter type that cannot be bound, a class without
// the ServiceContract mark, and an implementation that cannot be created.
TEST(RestRegistry, RefusesWhatItCannotPublish)
{
    registerOnce();
    EXPECT_THROW(RegisterServiceType(&IBadContract::staticMetaObject), ERestRegistrationError);
    EXPECT_THROW(RegisterServiceType(&QObject::staticMetaObject), ERestRegistrationError);
    EXPECT_THROW(RegisterServiceType(&TLonely::staticMetaObject), ERestRegistrationError);
    // The lookup ignores case and takes the name without its leading I, while the entry keeps the
    // full class name.
    const auto c = ServiceRegistry::instance().findContract(u"probeservice");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, QStringLiteral("IProbeService"));
    EXPECT_EQ(c->implementation, &test::TProbeService::staticMetaObject);
    // A registered contract without an implementation is found but has no factory. This is the
    // state in which a request gets 501 and not 404.
    EXPECT_FALSE(ServiceRegistry::instance().findContract(u"DormantService")->factory);
}

namespace {
// Contracts whose attributes name an operation they do not declare, as after a rename.
class IStaleGet : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("HttpGet", "Pong")
public:
    Q_INVOKABLE virtual QString Ping() = 0;
};
// One of the two listed names exists, which is not enough: each name in the list has to be
// declared.
class IStaleShort : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("ShortOperations", "Ping,Pong")
public:
    Q_INVOKABLE virtual QString Ping() = 0;
};
// "Upload" is the beginning of "Uploadfile" but not its whole name, so a match of the start must
// not count.
class IStaleSpool : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("SpoolFolderHook", "Upload")
public:
    Q_INVOKABLE virtual bool Uploadfile(QIODevice* astream) = 0;
};
// The named operation exists but takes no QIODevice, so there is no body that could be spooled to
// a folder.
class IHookWithoutBody : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("SpoolFolderHook", "Ping")
public:
    Q_INVOKABLE virtual QString Ping() = 0;
};
// The valid counterpart: the attribute says "put" and the method is Put, so case does not matter.
// Append takes a stream too but is not listed, and must get no hook.
class ISpooled : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("SpoolFolderHook", "put")
public:
    Q_INVOKABLE virtual bool Put(QIODevice* astream) = 0;
    Q_INVOKABLE virtual bool Append(QIODevice* astream) = 0;
};
} // namespace

// An operation list or a spool folder hook is checked against the operations the contract declares.
TEST(RestRegistry, AttributesNameDeclaredOperations)
{
    for (const QMetaObject* meta : {&IStaleGet::staticMetaObject, &IStaleShort::staticMetaObject,
                                    &IStaleSpool::staticMetaObject, &IHookWithoutBody::staticMetaObject}) {
        SCOPED_TRACE(meta->className());
        EXPECT_THROW(describeContract(meta), ERestRegistrationError);
    }
    auto& registry = ServiceRegistry::instance();
    const auto hook = [](const QHash<QString, QString>&) { return QStringLiteral("/spool"); };
    // Setting a hook checks the contract again, although it was never registered here, so a stale
    // attribute cannot get in by this way either.
    EXPECT_THROW(registry.setSpoolFolderHook(&IStaleSpool::staticMetaObject, hook), ERestRegistrationError);
    EXPECT_THROW(registry.setSpoolFolderHook(&test::IProbeService::staticMetaObject, hook), ERestRegistrationError)
        << "it lists no operation under SpoolFolderHook";

    registry.setSpoolFolderHook(&ISpooled::staticMetaObject, hook);
    const auto hooks = registry.spoolFolderHooks();
    // The key is the contract's name without its I, a slash and the operation, all in small
    // letters: ISpooled and Put give "spooled/put".
    ASSERT_TRUE(hooks.contains(QStringLiteral("spooled/put")));
    EXPECT_EQ(hooks.value(QStringLiteral("spooled/put"))({}), QStringLiteral("/spool"));
    EXPECT_FALSE(hooks.contains(QStringLiteral("spooled/append")));
    // An empty function removes the hook. The registry is one instance for the whole process, so
    // this also keeps the hook from reaching later tests.
    registry.setSpoolFolderHook(&ISpooled::staticMetaObject, {});
    EXPECT_FALSE(registry.spoolFolderHooks().contains(QStringLiteral("spooled/put")));
}

#include "RestFrameworkTest.moc"
