// The clients dictionary on its own: departed clients kept in a few bytes and made into records
// again, their order of leaving kept across removals.

#include "server/ws/TWSclientDictionary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

QString newGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A connected client's record with lines (each added alone) and lines refused beyond maxLines.
TWSclient* live(TWSclientDictionary& clients, const QString& server, const QStringList& lines, int refused = 0)
{
    auto* record = new TWSclient;
    record->setGuid(newGuid());
    record->setServer(server);
    for (const QString& line : lines)
        record->addInfo(line, 1 << 20, 1000);
    for (int i = 0; i < refused; ++i)
        record->addInfo(QStringLiteral("x"), 1 << 20, lines.size());
    EXPECT_TRUE(clients.add(record));
    return record;
}

void freeLetGo()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(ClientDictionary, ADepartedRecordIsMadeAgainFromItsFewBytes)
{
    TWSclientDictionary clients;
    TWSclient* a = live(clients, QStringLiteral("127.0.0.1"), {QStringLiteral("one"), QStringLiteral("tw\u00f6")}, 3);
    TWSclient* b = live(clients, QStringLiteral("::1"), {QStringLiteral("kept")});
    QObject data;
    b->setdata(&data); // a record holding more than a departed one stays as it is
    const QString ga = a->Guid();
    const QString gb = b->Guid();
    const qsizetype held = [&] {
        a->settleInfo();
        b->settleInfo();
        return a->infoHeldBytes() + b->infoHeldBytes();
    }();
    const QPointer<TWSclient> wasA = a;
    EXPECT_FALSE(clients.add(a)) << "listed already";
    clients.depart(a->Guid());
    clients.depart(b->Guid());
    freeLetGo();

    EXPECT_FALSE(wasA);
    EXPECT_EQ(clients.value(gb), b);
    EXPECT_EQ(clients.departedCount(), 2);
    EXPECT_EQ(clients.departedLineBytes(), held);
    TWSclient* again = clients.value(ga);
    ASSERT_TRUE(again);
    EXPECT_EQ(clients.value(ga), again);
    EXPECT_EQ(again->Guid(), ga);
    EXPECT_EQ(again->Server(), QStringLiteral("127.0.0.1"));
    // Read line by line, the record keeps no copy of its lines beside the counted ones.
    ASSERT_EQ(again->infoCount(), 2);
    EXPECT_EQ(again->infoLine(1), QStringLiteral("tw\u00f6"));
    EXPECT_FALSE(again->findChild<TStringList*>());
    EXPECT_EQ(again->info()->items(), (QStringList{QStringLiteral("one"), QStringLiteral("tw\u00f6")}));
    EXPECT_EQ(again->droppedInfoLines(), 3);
    EXPECT_EQ(clients.departedLineBytes(), held) << "the same bytes, now in the record";
    EXPECT_EQ(clients.keys(), (QStringList{ga, gb}));
}

// A line asked for by its index: only 0 to count - 1 name one, while the client is connected and
// once its lines are packed after it left.
TEST(ClientDictionary, OnlyTheIndexesOfLinesNameLines)
{
    TWSclientDictionary clients;
    TWSclient* record = live(clients, QStringLiteral("127.0.0.1"), {QStringLiteral("first\n\nlast")});
    const QString guid = record->Guid();
    for (const bool departed : {false, true}) {
        SCOPED_TRACE(departed);
        if (departed) {
            clients.depart(guid);
            freeLetGo();
            record = clients.value(guid);
            ASSERT_TRUE(record);
        }
        const struct {
            qsizetype index;
            QString line;
        } cases[] = {{-1, QString()}, {0, QStringLiteral("first")}, {1, QString()}, {2, QStringLiteral("last")},
            {3, QString()}, {4, QString()}};
        ASSERT_EQ(record->infoCount(), 3);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.index);
            EXPECT_EQ(record->infoLine(c.index), c.line);
        }
    }
}

// Live and departed clients interleaved: the clients that left first go first, and after a
// removal the rest are still found in the order they left.
TEST(ClientDictionary, RemovalsTakeTheClientsThatLeftFirst)
{
    TWSclientDictionary clients;
    const QString host = QStringLiteral("127.0.0.1");
    TWSclient* l0 = live(clients, host, {QStringLiteral("l0")});
    TWSclient* d1 = live(clients, host, {QStringLiteral("d1")});
    TWSclient* l2 = live(clients, host, {QStringLiteral("l2")});
    TWSclient* d3 = live(clients, host, {QStringLiteral("d3")});
    TWSclient* d4 = live(clients, host, {QStringLiteral("d4")}, 1);
    const QStringList g{l0->Guid(), d1->Guid(), l2->Guid(), d3->Guid(), d4->Guid()};
    clients.depart(d3->Guid());
    clients.depart(d1->Guid());
    clients.depart(d4->Guid());
    freeLetGo();
    const QPointer<TWSclient> madeD1 = clients.value(g[1]);
    ASSERT_TRUE(madeD1);

    TWSclientDictionary::Removed removed = clients.removeDeparted(2);
    EXPECT_EQ(removed.guids, (QStringList{g[1], g[3]})) << "in the order of the list";
    ASSERT_EQ(removed.records.size(), 1u);
    EXPECT_EQ(removed.records.front().get(), madeD1.data());
    removed.records.clear();
    EXPECT_EQ(clients.keys(), (QStringList{g[0], g[2], g[4]}));
    EXPECT_FALSE(clients.value(g[1]));
    EXPECT_FALSE(clients.value(g[3]));

    // The one departed client left is d4: its lines go, the live clients keep theirs.
    const TWSclientDictionary::Dropped dropped = clients.dropDepartedLines(0);
    EXPECT_EQ(dropped.clients, 1);
    EXPECT_EQ(clients.departedLineBytes(), 0);
    EXPECT_EQ(clients.value(g[4])->infoCount(), 0);
    EXPECT_EQ(clients.value(g[4])->droppedInfoLines(), 1);
    EXPECT_EQ(l0->infoLine(0), QStringLiteral("l0"));
    EXPECT_EQ(l2->infoLine(0), QStringLiteral("l2"));
    EXPECT_EQ(clients.removeDeparted(5).guids, QStringList{g[4]});
    EXPECT_EQ(clients.keys(), (QStringList{g[0], g[2]}));
    EXPECT_EQ(clients.departedCount(), 0);
}

// A GUID by its position: only 0 to count - 1 name a client.
TEST(ClientDictionary, OnlyThePositionsOfClientsNameGuids)
{
    TWSclientDictionary clients;
    const QString host = QStringLiteral("127.0.0.1");
    const QStringList g{live(clients, host, {})->Guid(), live(clients, host, {})->Guid()};
    const struct {
        int i;
        QString guid;
    } cases[] = {{-1, QString()}, {0, g[0]}, {1, g[1]}, {2, QString()}, {1000, QString()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.i);
        EXPECT_EQ(clients.key(c.i), c.guid);
    }
}

// The lines of departed clients that take exactly the bound stay; one byte less of bound drops
// those of the client that left first, and only them.
TEST(ClientDictionary, DepartedLinesExactlyAtTheBoundStay)
{
    for (const qint64 less : {0, 1}) {
        SCOPED_TRACE(less);
        TWSclientDictionary clients;
        const QString host = QStringLiteral("127.0.0.1");
        TWSclient* a = live(clients, host, {QStringLiteral("first to leave")});
        TWSclient* b = live(clients, host, {QStringLiteral("second")});
        const QString ga = a->Guid();
        const QString gb = b->Guid();
        clients.depart(ga);
        clients.depart(gb);
        freeLetGo();
        const qint64 held = clients.departedLineBytes();
        ASSERT_GT(held, 0);

        const TWSclientDictionary::Dropped dropped = clients.dropDepartedLines(held - less);
        EXPECT_EQ(dropped.clients, less);
        EXPECT_EQ(clients.value(ga)->infoCount(), less ? 0 : 1);
        EXPECT_EQ(clients.value(gb)->infoLine(0), QStringLiteral("second"));
        EXPECT_EQ(clients.departedLineBytes(), held - dropped.bytes);
    }
}
