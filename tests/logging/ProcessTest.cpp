// The facade over the life of a process: defaults before any connection, then the shut-down.

#include "WirePeer.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vorn;
using namespace vorn::test;

TEST(FacadeProcess, DefaultEndpointThenShutdownWhileThreadsLog)
{
    // Before any connection: below the threshold nothing is made; at Warning the transport is
    // made for the default endpoint and service. A peer of the test's own stands on that port.
    WirePeer peer(7337);
    EXPECT_EQ(VornLog::LogLevel(), TvlLogLevel::Warning);
    EXPECT_EQ(VornLog::Service(), QStringLiteral("Default"));
    EXPECT_EQ(VornLog::GetClientID(), 0.0);
    ostelCFG(QStringLiteral("TProcess"))->Send(QVariant(QStringLiteral("info")), vornNormal);
    EXPECT_FALSE(VornLog::Logger());
    if (peer.port()) {
        int created = 0;
        VornLog::setOnLoggerCreate([&created](QObject* sender, TvlLinkLogger* logger) {
            EXPECT_EQ(sender, nullptr);
            EXPECT_NE(logger, nullptr);
            ++created;
        });
        ostelCFG(QStringLiteral("TProcess"))->Send(QVariant(QStringLiteral("warn")), vornWarn);
        ASSERT_TRUE(VornLog::Logger());
        EXPECT_EQ(VornLog::Logger()->broker(), QStringLiteral("tcp://localhost:7337"));
        EXPECT_NE(VornLog::GetClientID(), 0.0);
        // Other test programs may log to this port too: look for this one's record.
        auto r = peer.receiveText(QStringLiteral("warn"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->level(), 2);
        EXPECT_EQ(r->service(), QByteArray("Default"));
        EXPECT_EQ(r->logClass(), QStringLiteral("TProcess"));
        ostelCFG(QStringLiteral("TProcess"))->error(QVariant(QStringLiteral("err")));
        EXPECT_EQ(created, 1);
        VornLog::Disconnect();
        EXPECT_FALSE(VornLog::Logger());
        ostelCFG(QStringLiteral("TProcess"))->error(QVariant(QStringLiteral("again")));
        EXPECT_EQ(created, 2) << "the next record after a disconnect makes a new transport";
        ASSERT_TRUE(peer.receiveText(QStringLiteral("again")));
        VornLog::setOnLoggerCreate({});
    } else {
        ADD_FAILURE() << "port 7337 is taken; the default endpoint was not tried";
    }

    // Threads keep logging while the facade shuts down; none of them waits or reaches a freed
    // transport, and nothing makes a transport again.
    VornLog::SetLogLevel(TvlLogLevel::Info);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&stop, &calls, t] {
            tLogTest* logger = ostelCFG(QStringLiteral("TShutdown%1").arg(t));
            while (!stop.load()) {
                logger->Send(QStringLiteral("n"), QVariant(int(calls.fetch_add(1))), vornNormal);
                if (calls.load() % 64 == 0)
                    std::this_thread::yield();
            }
        });
    while (calls.load() < 2000)
        QThread::msleep(1);
    VornLog::Shutdown();
    EXPECT_TRUE(VornLog::isShutDown());
    EXPECT_FALSE(VornLog::Logger());
    const long before = calls.load();
    while (calls.load() < before + 2000)
        QThread::msleep(1);
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(VornLog::Logger());
    VornLog::Connect(QStringLiteral("tcp://127.0.0.1:1"), QStringLiteral("x"));
    EXPECT_FALSE(VornLog::Logger());
    EXPECT_EQ(VornLog::GetClientID(), 0.0);
}
