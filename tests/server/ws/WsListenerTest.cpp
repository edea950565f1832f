// The listening socket on its own: what it binds, and how it says that it cannot.

#include "server/ws/WsListener.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(WsListener, ListensOnAnIpAddressAndSaysWhyItCannot)
{
    WsListener first;
    // Port 0 leaves the choice of port to the system, so the test cannot collide with one already
    // in use. This listener must live to the end of the test, because the taken-port case below
    // needs its port still bound.
    ASSERT_TRUE(first.listen(QHostAddress(QHostAddress::LocalHost), 0, 16)) << first.errorString().toStdString();
    EXPECT_TRUE(first.isListening());
    EXPECT_NE(first.port(), 0);
    EXPECT_TRUE(first.errorString().isEmpty());

    const struct {
        const char* name;
        QHostAddress address;
        quint16 port;
        QString error; // the start of errorString()
    } cases[] = {
        {"no address", QHostAddress(), 0, QStringLiteral("not an IP address: ")},
        {"a host name is no address", QHostAddress(QStringLiteral("localhost")), 0,
            QStringLiteral("not an IP address: ")},
        {"a taken port", QHostAddress(QHostAddress::LocalHost), first.port(), QStringLiteral("Address already in use")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new listener for each case, so that the port of 0 and the error checked below come
        // from this failed listen alone.
        WsListener listener;
        EXPECT_FALSE(listener.listen(c.address, c.port, 16));
        EXPECT_TRUE(listener.errorString().startsWith(c.error)) << listener.errorString().toStdString();
        EXPECT_FALSE(listener.isListening());
        EXPECT_EQ(listener.port(), 0);
    }
}
