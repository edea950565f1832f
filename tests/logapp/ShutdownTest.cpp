// The process's thread manager and watch thread, from start-up to shut-down.

#include "LogCapture.h"

#include "logapp/VornThread.h"
#include "logapp/Watch.h"

#include "core/ClassRegistry.h"
#include "logging/LogTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace vorn;
using namespace vorn::test;

namespace {

class TPoller : public TVornLoopThread {
    Q_OBJECT
public:
    using TVornLoopThread::TVornLoopThread;
};

// The live watches of the -3 reply, as name=value.
QStringList liveWatches(WirePeer& peer, const QByteArray& identity)
{
    peer.sendCommand(identity, LogFormat::LOG_FORMAT_LIVE_WATCHES, {});
    auto r = peer.receive(3000);
    while (r && r->dataFormat() != LogFormat::LOG_FORMAT_LIVE_WATCHES)
        r = peer.receive(3000); // records logged meanwhile
    if (!r)
        return {QStringLiteral("no reply")};
    QStringList out;
    auto watches = readFields(r->data());
    if (!watches)
        return {QStringLiteral("bad reply")};
    for (const Field& f : *watches) {
        auto w = readFields(f.bytes);
        if (!w || w->size() != 3)
            return {QStringLiteral("bad watch")};
        EXPECT_EQ(w->at(2).varint, 0u) << "aligned left";
        out.append(QString::fromUtf8(w->at(0).bytes) + u'=' + QString::fromUtf8(w->at(1).bytes));
    }
    return out;
}

} // namespace

TEST(StartUpToShutDown, WatchThreadStaysSuspendedUntilEnabledAndShutDownJoinsEverything)
{
    LogCapture log;
    WirePeer& peer = log.peer();
    auto connected = peer.receiveText(QStringLiteral("connected"));
    ASSERT_TRUE(connected);
    const QByteArray identity = connected->identity;

    // Start-up: the watch thread made suspended with the message statistics, the manager running.
    TWatch* w = wm();
    ASSERT_EQ(w, wm());
    EXPECT_TRUE(w->suspended());
    EXPECT_EQ(w->msgwatch(), msgWatch());
    EXPECT_EQ(w->objects(), QList<QObject*>{msgWatch()});
    startThreadManager();
    EXPECT_TRUE(TM()->started());

    tLogTest* logger = ostelCFG(QStringLiteral("TWatchProbe"));
    logger->setEnableWatches(true);
    int watchEvents = 0;
    logger->onWatches = [&watchEvents, logger](TStringList* wl) {
        EXPECT_EQ(wl, logger->watches());
        ++watchEvents;
    };

    // Suspended, it never runs a pass, and the live-watch answer stays empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(w->LastUpdate().value, 0);
    EXPECT_TRUE(w->allvalues().isEmpty());
    EXPECT_EQ(liveWatches(peer, identity), QStringList());
    EXPECT_EQ(watchEvents, 0);

    // A loop thread registers with the process's manager.
    TPoller* poller = vorn::create<TPoller>(true);
    poller->setWaitMS(60000);
    poller->start();
    EXPECT_EQ(poller->name(), QStringLiteral("TPoller - 1"));
    EXPECT_EQ(TM()->Threads(), QList<tVornthread*>{poller});
    ASSERT_TRUE(eventually([&] { return poller->Waiting(); }));

    // Enabled, it samples the watched properties; the -3 reply carries its lines.
    w->setinverval(50);
    w->AddObject(poller);
    w->setenabled(true);
    ASSERT_TRUE(eventually([&] { return w->allvalues().size() == 8; }));
    const QStringList watches = liveWatches(peer, identity);
    EXPECT_EQ(watchEvents, 1);
    ASSERT_EQ(watches.size(), 8) << qPrintable(watches.join(u'|'));
    EXPECT_TRUE(watches.at(0).startsWith(QStringLiteral("TMsgWatch.connected="))) << qPrintable(watches.at(0));
    EXPECT_TRUE(watches.at(3).startsWith(QStringLiteral("TMsgWatch.count="))) << qPrintable(watches.at(3));
    EXPECT_EQ(watches.at(4), QStringLiteral("TPoller - 1.Waiting=True"));
    EXPECT_EQ(watches.at(5), QStringLiteral("TPoller - 1.LoopCount=1"));

    // Turned off, the logger adds nothing.
    logger->setEnableWatches(false);
    EXPECT_EQ(liveWatches(peer, identity), QStringList());

    // Shut-down: one call stops and joins the watch thread, the loop thread and the manager.
    ASSERT_TRUE(eventually([&] { return TM()->passes() > 0; }));
    const auto asked = std::chrono::steady_clock::now();
    stopThreads();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    std::printf("shut-down joined the manager, the loop thread and the watch thread in %.2f ms\n", ms);
    EXPECT_LT(ms, 30000.0) << "the loop thread's minute-long pause is not waited out";
    EXPECT_TRUE(TM()->Finished());
    EXPECT_TRUE(poller->Finished());
    EXPECT_TRUE(w->Finished());
    delete poller;
}

#include "ShutdownTest.moc"
