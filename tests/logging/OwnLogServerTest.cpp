// A test process sends its records to an endpoint of its own, never to the logging server's fixed
// port, where the tests of the whole program listen; and goes back to it when a test's logging
// server closes, so that whatever takes that port next reads none of its records.

#include "OwnLogServer.h"
#include "WirePeer.h"

#include "logging/LogLink.h"

#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

TEST(TestProcessLogServer, HeldForTheProcessAndTakenBackFromATestsServer)
{
    const QUrl own(ownLogServer());
    ASSERT_EQ(own.host(), QStringLiteral("127.0.0.1"));
    EXPECT_NE(own.port(), DefaultLogServer::port);
    QTcpServer other;
    EXPECT_FALSE(other.listen(QHostAddress::LocalHost, quint16(own.port()))) << "no one else can take the port";

    for (const bool keepRunning : {true, false}) {
        SCOPED_TRACE(keepRunning ? "transport running" : "transport let go");
        {
            WirePeer peer;
            VornLog::Connect(peer.endpoint(), QStringLiteral("test"));
            ASSERT_TRUE(peer.receiveText(QStringLiteral("connected")));
            EXPECT_EQ(VornLog::Broker(), peer.endpoint());
            if (!keepRunning)
                VornLog::Disconnect();
        }
        EXPECT_EQ(VornLog::Broker(), ownLogServer());
        EXPECT_EQ(VornLog::Service(), QStringLiteral("test"));
        ASSERT_EQ(VornLog::Logger() != nullptr, keepRunning);
        if (keepRunning) {
            EXPECT_EQ(VornLog::Logger()->broker(), ownLogServer());
        }
        VornLog::Disconnect();
    }
}
