// Departed WebSocket clients cost bounded memory: their lines share one budget, their records one
// limit, the clients that left first going first; the window follows the records freed. The
// server is bound to the window as the program runs it, its clients on the real wire.

#include "TestSupport.h"
#include "WirePeer.h"

#include "app/ClientListModel.h"
#include "app/Startup.h"
#include "app/TVornServerForm.h"
#include "logging/LogLink.h"
#include "rtl/TStringList.h"
#include "server/ws/WSS.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>
#include <functional>
#include <memory>
#include <vector>

using namespace vorn;

void vornBeforeTestApplication()
{
    chooseEventLoop();
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool waitFor(const std::function<bool()>& done, int ms = 30000)
{
    return test::waitFor(done, ms);
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    waitFor([&] { return timer.elapsed() >= ms; });
}

qint64 residentBytes()
{
    QCoreApplication::processEvents();
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// Heap in use, large blocks mapped apart included: what is kept, without the free blocks between.
qint64 heapBytes()
{
    QCoreApplication::processEvents();
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

QString mkinit(const QString& lines)
{
    return QStringLiteral(R"({"$type":"twsMessage","DataString":"%1","Kind":"mkinit"})").arg(lines);
}

class PastClientsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wss = std::make_unique<tWSS>();
        wss->setport(test::freePort());
        wss->setActive(true);
        form = std::make_unique<TVornServerForm>();
        form->setwss(wss.get());
        form->show();
    }
    void TearDown() override
    {
        form.reset();
        wss.reset();
    }

    // count clients, batch at a time, connect, take their greeting, send text (when not empty)
    // and leave; answers their GUIDs in order.
    QStringList visit(int count, const QString& text = {}, int batch = 200)
    {
        QStringList guids;
        const QUrl url = serverUrl();
        for (int done = 0; done < count; done += batch) {
            const int n = std::min(batch, count - done);
            std::vector<std::unique_ptr<QWebSocket>> peers;
            QStringList greeted;
            for (int i = 0; i < n; ++i) {
                auto& s = peers.emplace_back(std::make_unique<QWebSocket>());
                QObject::connect(s.get(), &QWebSocket::textMessageReceived, [&greeted](const QString& m) {
                    greeted << greetingGuid(m);
                });
                s->open(url);
            }
            EXPECT_TRUE(waitFor([&] { return greeted.size() == n; }));
            for (auto& s : peers) {
                if (!text.isEmpty())
                    s->sendTextMessage(text);
                s->close();
            }
            EXPECT_TRUE(waitFor([&] { return wss->connectionCount() == live; }));
            peers.clear();
            guids += greeted;
        }
        return guids;
    }

    // The window's rows once its batch of changes is in.
    QStringList windowGuids()
    {
        settle(3 * TVornServerForm::kBusyClientBatchMs);
        QStringList out;
        for (int i = 0; i < form->tvwsClients->model()->rowCount(); ++i)
            out << form->tvwsClients->model()->index(i, 1).data().toString();
        return out;
    }
    QStringList serverGuids() const { return wss->clients()->keys(); }
    TWSclient* record(const QString& guid) const { return wss->clients()->value(guid); }

    QUrl serverUrl() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(wss->port())); }
    static QString greetingGuid(const QString& greeting)
    {
        return QJsonDocument::fromJson(greeting.toUtf8()).object().value("Guid").toString();
    }
    // Connects a client that stays; answers its GUID once it is greeted.
    QString stay(QWebSocket& peer)
    {
        QString guid;
        const auto greeted = QObject::connect(
            &peer, &QWebSocket::textMessageReceived, [&guid](const QString& m) { guid = greetingGuid(m); });
        peer.open(serverUrl());
        EXPECT_TRUE(waitFor([&] { return !guid.isEmpty(); }));
        QObject::disconnect(greeted);
        ++live;
        return guid;
    }

    int live = 0; // clients of the test that stay connected
    std::unique_ptr<tWSS> wss;
    std::unique_ptr<TVornServerForm> form;
};

} // namespace

// 200 clients send 1 MiB of lines each and leave: the lines of those that left first go, the
// process keeps about the budget, and every client is still listed.
TEST_F(PastClientsTest, DepartedClientsLinesShareOneBudget)
{
    const qint64 budget = qint64(16) << 20;
    wss->setMaxDepartedInfoBytes(budget);
    QString lines;
    for (int i = 0; i < 1000; ++i)
        lines += QString(1000, QLatin1Char('a' + i % 26)) + QStringLiteral("\\n");
    const QString text = mkinit(lines);
    ASSERT_LE(text.size(), tWSS::kMaxMessageSize);
    visit(20); // warm up
    const qint64 before = residentBytes();
    const int clients = kSanitized ? 40 : 200;
    constexpr int kBatch = 10;
    const QStringList guids = visit(clients, text, kBatch);
    const qint64 grown = residentBytes() - before;

    EXPECT_LE(wss->departedInfoBytes(), budget);
    // Every record and row stays; the newest keep their lines, the oldest have none.
    ASSERT_EQ(wss->clients()->count(), 20 + clients);
    EXPECT_EQ(windowGuids(), serverGuids());
    TWSclient* newest = record(guids.last());
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->info()->count(), 1000);
    EXPECT_EQ(newest->infoLine(999), QString(1000, QLatin1Char('a' + 999 % 26)));
    TWSclient* oldest = record(guids.first());
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->info()->count(), 0);
    // Clients of one batch leave in any order; of two batches, the earlier loses its lines first.
    qsizetype keeping = 0;
    int lastLost = -1;
    int firstKeeping = int(guids.size());
    for (int i = 0; i < guids.size(); ++i) {
        if (record(guids[i])->infoCount() > 0) {
            ++keeping;
            firstKeeping = std::min(firstKeeping, i / kBatch);
        } else {
            lastLost = i / kBatch;
        }
    }
    EXPECT_LE(lastLost, firstKeeping);
    EXPECT_GE(keeping, budget / (qint64(1) << 20) - 1);
    if (!kSanitized) {
        EXPECT_LT(grown, budget + (qint64(32) << 20)) << grown;
    }
}

// Plain clients that come, send a line and go cost little each: 20,000 of them grow the heap by
// less than 10 MiB, each at most 256 bytes (its entries in the server's list and the window's,
// the view's row) beside the 48 of its line.
TEST_F(PastClientsTest, PlainDepartedClientsCostLittle)
{
    const int clients = kSanitized ? 2000 : 20000;
    visit(1000, mkinit(QStringLiteral("warm")));
    windowGuids();
    const qint64 before = heapBytes();
    const qint64 residentBefore = residentBytes();
    visit(clients, mkinit(QStringLiteral("hello from a plain client")));
    EXPECT_EQ(windowGuids().size(), 1000 + clients);
    const qint64 grown = heapBytes() - before;
    std::printf("%d departed clients: heap %+lld bytes (%lld per client), resident %+lld bytes\n", clients,
        (long long)grown, (long long)(grown / clients), (long long)(residentBytes() - residentBefore));
    if (!kSanitized) {
        EXPECT_LT(grown, qint64(10) << 20);
        EXPECT_LT(grown, qint64(clients) * (256 + 48));
    }
}

// Past the limit of departed records, the records of the clients that left first go, never a
// live one; the window removes their rows and lets go of a removed client it showed.
TEST_F(PastClientsTest, RecordLimitDropsTheOldestDepartedOnly)
{
    const qsizetype limit = 128; // batches of 2
    wss->setMaxDepartedClients(limit);
    int removed = 0;
    int rowsRemoved = 0;
    QObject::connect(wss.get(), &tWSS::clientsRemoved, [&] { ++removed; });
    QObject::connect(form->tvwsClients->model(), &QAbstractItemModel::rowsRemoved, [&] { ++rowsRemoved; });

    QWebSocket first;
    const QString firstGuid = stay(first);
    ASSERT_EQ(wss->clients()->keys(), QStringList{firstGuid});
    const QStringList early = visit(100, mkinit(QStringLiteral("early")), 1);
    windowGuids(); // their rows are shown
    // The window shows the lines of the client that left first.
    form->setSelWSClient(record(early.first()));
    ASSERT_EQ(form->tvwsClient->topLevelItemCount(), 1);
    QWebSocket middle;
    const QString middleGuid = stay(middle);
    ASSERT_EQ(wss->clients()->count(), 102);
    const QStringList late = visit(100, mkinit(QStringLiteral("late")), 1);

    // 200 departed: the 72 that left first went, in batches.
    EXPECT_LE(wss->departedClients(), limit);
    EXPECT_GE(wss->departedClients(), limit - limit / 64);
    EXPECT_GT(removed, 1);
    const QStringList kept = serverGuids();
    EXPECT_TRUE(kept.contains(firstGuid));
    EXPECT_TRUE(kept.contains(middleGuid));
    EXPECT_EQ(kept.size(), 2 + wss->departedClients());
    const QStringList departed = early + late;
    const qsizetype gone = departed.size() - wss->departedClients();
    for (qsizetype i = 0; i < departed.size(); ++i)
        EXPECT_EQ(kept.contains(departed[i]), i >= gone) << i;
    // The window lists the same records, removed row by row, and shows no freed client.
    EXPECT_EQ(windowGuids(), kept);
    EXPECT_GT(rowsRemoved, 0);
    EXPECT_EQ(form->SelWSClient(), nullptr);
    EXPECT_EQ(form->tvwsClient->topLevelItemCount(), 0);
    EXPECT_EQ(form->pcWS->tabText(form->pcWS->indexOf(form->pwsClients)),
        QStringLiteral("Clients (%1)").arg(kept.size()));
    // A client that stayed still works and keeps its row live.
    middle.sendTextMessage(mkinit(QStringLiteral("still here")));
    ASSERT_TRUE(waitFor([&] { return record(middleGuid)->infoCount() == 1; }));
    EXPECT_EQ(record(middleGuid)->infoLine(0), QStringLiteral("still here"));
    EXPECT_TRUE(record(firstGuid)->Connection());
}

// A client the window shows stays shown after it has gone: the record its GUID names then, made
// again from what the server keeps, has the same lines.
TEST_F(PastClientsTest, TheClientShownStaysShownAfterItLeaves)
{
    QWebSocket peer;
    const QString guid = stay(peer);
    ASSERT_FALSE(guid.isEmpty());
    peer.sendTextMessage(mkinit(QStringLiteral("a\\nb")));
    ASSERT_TRUE(waitFor([&] { return record(guid)->infoCount() == 2; }));
    form->setSelWSClient(record(guid));
    const QPointer<TWSclient> shown = form->SelWSClient();
    ASSERT_EQ(form->tvwsClient->topLevelItemCount(), 2);

    peer.close();
    --live;
    ASSERT_TRUE(waitFor([&] { return !shown && wss->departedClients() == 1; }));
    TWSclient* now = form->SelWSClient();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->Guid(), guid);
    EXPECT_EQ(now->info()->items(), (QStringList{"a", "b"}));
    EXPECT_EQ(form->SelWSClient(), now);
    EXPECT_EQ(form->tvwsClient->topLevelItemCount(), 2);
}

// Departed clients whose lines fill the budget to the byte keep them; a byte less, and the client
// that left first loses its lines. The window, showing that client, shows what its record holds
// then; the record it made again holds no copy of the lines beside the ones the budget counts.
TEST_F(PastClientsTest, TheLinesShownFollowTheBudgetToTheByte)
{
    const QStringList guids = visit(3, mkinit(QStringLiteral("a\\nb")), 1);
    ASSERT_EQ(wss->departedClients(), 3);
    const qint64 held = wss->departedInfoBytes();
    ASSERT_GT(held, 0);
    form->setSelWSClient(record(guids.first()));
    TWSclient* shown = form->SelWSClient();
    ASSERT_TRUE(shown);
    ASSERT_EQ(form->tvwsClient->topLevelItemCount(), 2);
    EXPECT_EQ(form->tvwsClient->topLevelItem(1)->text(0), QStringLiteral("b"));
    EXPECT_FALSE(shown->findChild<TStringList*>()) << "a copy of the lines beside the counted ones";
    EXPECT_EQ(wss->departedInfoBytes(), held);

    wss->setMaxDepartedInfoBytes(held);
    EXPECT_EQ(wss->departedInfoBytes(), held);
    for (const QString& guid : guids)
        EXPECT_EQ(record(guid)->infoCount(), 2);
    EXPECT_EQ(form->tvwsClient->topLevelItemCount(), 2);

    wss->setMaxDepartedInfoBytes(held - 1);
    EXPECT_EQ(wss->departedInfoBytes(), held / 3 * 2);
    EXPECT_EQ(record(guids[0])->infoCount(), 0);
    EXPECT_EQ(record(guids[1])->infoCount(), 2);
    EXPECT_EQ(record(guids[2])->infoCount(), 2);
    EXPECT_EQ(form->SelWSClient(), shown);
    EXPECT_EQ(form->tvwsClient->topLevelItemCount(), 0) << "the window shows what the record holds";
}

// Records removed while a departed client is shown: the removal of another's keeps it shown, the
// removal of its own clears the panel.
TEST_F(PastClientsTest, TheClientShownGoesOnlyWithItsOwnRecord)
{
    const QString first = visit(1, mkinit(QStringLiteral("a1"))).value(0);
    const QString second = visit(1, mkinit(QStringLiteral("b1\\nb2"))).value(0);
    ASSERT_TRUE(waitFor([&] { return record(first)->infoCount() == 1 && record(second)->infoCount() == 2; }));
    ASSERT_EQ(windowGuids(), (QStringList{first, second}));
    auto shownLines = [&] {
        QStringList lines;
        for (int i = 0; i < form->tvwsClient->topLevelItemCount(); ++i)
            lines << form->tvwsClient->topLevelItem(i)->text(0);
        return lines;
    };
    auto shownGuid = [&] { return form->SelWSClient() ? form->SelWSClient()->Guid().toStdString() : std::string(); };

    // The user clicks the second client's row.
    QTreeView* view = form->tvwsClients;
    const QModelIndex row = view->model()->index(1, 1);
    ASSERT_EQ(row.data().toString(), second);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    ASSERT_EQ(shownGuid(), second.toStdString());
    ASSERT_EQ(shownLines(), (QStringList{"b1", "b2"}));

    wss->setMaxDepartedClients(1); // the client that left first goes
    EXPECT_EQ(serverGuids(), QStringList{second});
    EXPECT_EQ(windowGuids(), QStringList{second});
    EXPECT_EQ(shownGuid(), second.toStdString());
    EXPECT_EQ(shownLines(), (QStringList{"b1", "b2"}));

    wss->setMaxDepartedClients(0); // the one shown goes
    EXPECT_EQ(serverGuids(), QStringList());
    EXPECT_EQ(windowGuids(), QStringList());
    EXPECT_EQ(form->SelWSClient(), nullptr);
    EXPECT_EQ(shownLines(), QStringList());
}

// Each drop, of lines or of records, is one warning record, however many clients it takes.
TEST_F(PastClientsTest, EachDropIsOneWarning)
{
    test::WirePeer log;
    VornLog::Connect(log.endpoint(), QStringLiteral("test"));
    VornLog::SetLogLevel(TvlLogLevel::Info);
    wss->setMaxDepartedClients(2);
    visit(3, mkinit(QStringLiteral("one line")), 1);
    ASSERT_EQ(wss->departedClients(), 2);
    wss->setMaxDepartedInfoBytes(0);
    EXPECT_EQ(wss->departedInfoBytes(), 0);

    QList<test::Received> trims;
    for (const test::Received& r : log.drain(500))
        if (r.text().startsWith(QStringLiteral("ServerTrim")))
            trims << r;
    ASSERT_EQ(trims.size(), 2);
    EXPECT_EQ(trims[0].text(),
        QStringLiteral("ServerTrim = records of 1 departed clients removed; at most 2 departed clients are listed"));
    EXPECT_TRUE(trims[1].text().startsWith(QStringLiteral("ServerTrim = information lines of 2 departed clients dropped")))
        << trims[1].text().toStdString();
    for (const test::Received& r : trims)
        EXPECT_EQ(r.level(), 2); // Warning
    VornLog::Disconnect();
    VornLog::SetLogLevel(VornLog::kDefaultLevel);
}

// Rows removed in a few runs go one run at a time; in many runs, with one reset. Either way the
// rows left keep their order.
TEST(ClientListModelRemove, LeavesTheOtherRowsInOrder)
{
    struct Case {
        int step; // every step-th row goes
        bool reset;
    };
    for (const Case c : {Case{25, false}, Case{3, true}}) {
        QList<ClientListModel::Row> rows;
        for (int i = 0; i < 100; ++i)
            rows.append({QUuid(uint(i), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0, true});
        ClientListModel model;
        model.append(rows);
        int removals = 0;
        int resets = 0;
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
        QList<int> gone;
        QStringList left;
        for (int i = 0; i < 100; ++i) {
            if (i % c.step == 0 || i % c.step == 1)
                gone << i;
            else
                left << rows[i].guid.toString(QUuid::WithoutBraces);
        }
        model.remove(gone);
        QStringList shown;
        for (int i = 0; i < model.rowCount(); ++i)
            shown << model.text(i, 1);
        EXPECT_EQ(shown, left) << c.step;
        EXPECT_EQ(resets, c.reset ? 1 : 0) << c.step;
        EXPECT_EQ(removals, c.reset ? 0 : (100 + c.step - 1) / c.step) << c.step;
    }
}
