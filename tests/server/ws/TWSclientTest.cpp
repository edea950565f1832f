// The record of one client on its own: its lines counted in UTF-8 bytes against its bound, its
// string list kept in step with its lines, and what keeps a departed client's record an object.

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

void freeLetGo()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// A line fits when its UTF-8 bytes reach the bound exactly, and not with one byte less: each
// character counts as many bytes as UTF-8 gives it, a lone surrogate as U+FFFD.
TEST(WsClientRecord, LinesAreBoundedByTheirUtf8Bytes)
{
    const struct {
        const char* name;
        QString line;
        qsizetype bytes;
    } cases[] = {
        {"U+007F", QString(QChar(0x7F)), 1},
        {"U+0080", QString(QChar(0x80)), 2},
        {"U+07FF", QString(QChar(0x7FF)), 2},
        {"U+0800", QString(QChar(0x800)), 3},
        {"U+FFFD", QString(QChar(0xFFFD)), 3},
        {"a pair", QStringLiteral("\U0001F600"), 4},
        {"a lone high surrogate", QString(QChar(0xD83D)), 3},
        {"a lone low surrogate", QString(QChar(0xDE00)), 3},
        {"a high surrogate at the end", QStringLiteral("a") + QChar(0xD83D), 4},
        {"mixed", QStringLiteral("a\u00e9\u20ac\U0001F600"), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const qsizetype max : {c.bytes, c.bytes - 1}) {
            TWSclient record;
            const TWSclient::InfoAdded added = record.addInfo(c.line, max, 10);
            const bool fits = max == c.bytes;
            EXPECT_EQ(added.kept, fits ? 1 : 0) << max;
            EXPECT_EQ(added.refused, fits ? 0 : 1) << max;
            EXPECT_EQ(record.infoBytes(), fits ? c.bytes : 0) << max;
        }
    }
}

// A string list asked for once follows the lines added later, and shows them again after the
// client has gone while the record stays an object.
TEST(WsClientRecord, TheInfoListFollowsTheLinesAndOutlivesTheConnection)
{
    TWSclientDictionary clients;
    auto* record = new TWSclient;
    record->setGuid(newGuid());
    ASSERT_TRUE(clients.add(record));
    QObject node;
    record->UIData = &node; // the window shows it: the record stays an object
    record->addInfo(QStringLiteral("one"), 1000, 100);
    TStringList* list = record->info();
    EXPECT_EQ(list->items(), QStringList{QStringLiteral("one")});
    record->addInfo(QStringLiteral("two\nthree"), 1000, 100);
    EXPECT_EQ(list->items(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));

    clients.depart(record->Guid());
    freeLetGo();
    ASSERT_EQ(clients.value(record->Guid()), record);
    EXPECT_EQ(record->info()->items(),
        (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_EQ(record->infoLine(2), QStringLiteral("three"));
}

// A departed client's record that holds anything more than its GUID, server and lines (a window
// node, data, a connection) stays the same object with what it holds; one that holds nothing more
// is let go of and made again on demand.
TEST(WsClientRecord, OnlyARecordHoldingNothingMoreIsLetGoOf)
{
    QObject node;
    QObject data;
    const struct {
        const char* name;
        bool uiData;
        bool data;
        bool keptAsObject;
    } cases[] = {
        {"nothing more", false, false, false},
        {"a window node", true, false, true},
        {"data", false, true, true},
        {"both", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWSclientDictionary clients;
        auto* record = new TWSclient;
        const QString guid = newGuid();
        record->setGuid(guid);
        record->setServer(QStringLiteral("127.0.0.1"));
        record->addInfo(QStringLiteral("a\nb"), 1000, 100);
        ASSERT_TRUE(clients.add(record));
        if (c.uiData)
            record->UIData = &node;
        if (c.data)
            record->setdata(&data);
        const QPointer<TWSclient> was = record;
        clients.depart(guid);
        freeLetGo();
        EXPECT_EQ(bool(was), c.keptAsObject);
        TWSclient* now = clients.value(guid);
        ASSERT_TRUE(now);
        if (c.keptAsObject) {
            EXPECT_EQ(now, was.data());
            EXPECT_EQ(now->UIData, c.uiData ? &node : nullptr);
            EXPECT_EQ(now->data(), c.data ? &data : nullptr);
        }
        EXPECT_EQ(now->Server(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(now->info()->items(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }
}
