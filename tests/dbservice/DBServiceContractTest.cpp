// The program publishes the database service contract without an implementation.

#include "TestSupport.h"

#include "dbservice/DBService.h"
#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestClient.h"
#include "server/rest/RestServer.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::rest;

TEST(DBServiceContract, EveryOperationAnswersMissingImplementation)
{
    // Registers the contract alone. No implementation follows, and that is the state under test.
    RegisterDBService();
    const int port = test::freePort();
    HttpDispatcher dispatcher;
    RestServer server;
    server.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
    dispatcher.setThreadCount(2);
    server.setDispatcher(&dispatcher);
    dispatcher.Start();

    RestClient client;
    client.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
    // The arguments fit the parameters of each operation in number and type, so a call does not
    // fail for its arguments before the implementation is looked for.
    const struct {
        const char* operation;
        QVariantList args;
    } cases[] = {
        {"Sum", {1.5, 2.0}},
        {"EchoString", {QStringLiteral("x")}},
        {"GetHotTable", {QStringLiteral("t")}},
        {"GetHotRow", {QStringLiteral("t")}},
        {"GetHotTableCount", {QStringLiteral("t")}},
        {"UpdateTable", {QStringLiteral("t"), QStringLiteral("id"), QStringLiteral("{}")}},
    };
    for (const auto& c : cases) {
        try {
            client.call(&IDBService::staticMetaObject, QString::fromLatin1(c.operation), c.args);
            // Reached only if call() returns without throwing, which means that the operation was
            // answered.
            ADD_FAILURE() << c.operation << " answered";
        } catch (const ERestClientError& e) {
            // 501 is the HTTP status Not Implemented; the message names the service, not the
            // operation.
            EXPECT_EQ(e.status(), 501) << c.operation;
            EXPECT_EQ(e.message(), "The service \"DBService\" has no implementation") << c.operation;
        }
    }
    // The HTTP methods of the contract: a GET operation is not found by POST.
    const RestClient::Answer wrongVerb = client.send("POST", QStringLiteral("/DBService/GetHotTable"), "{}");
    // send() hands back the status instead of throwing. Anything but 501 shows that the request
    // did not get as far as the implementation lookup.
    EXPECT_NE(wrongVerb.status, 501);
    dispatcher.Stop();
}
