// The logging link against a ROUTER peer of the test's own on loopback.

#include "WirePeer.h"

#include "logging/LinkLogger.h"
#include "logging/LiveWatches.h"
#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "logging/MurmurHash2A.h"

#include "rtl/TComponent.h"
#include "rtl/TStringList.h"

#include "LogLinkProtocol.pb.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace vorn;
using namespace vorn::test;

namespace {

// Low byte first, the order of the checksum frame and of fixed32 fields.
QByteArray le32(uint32_t v)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char(v >> (8 * i)));
    return out;
}

QByteArray le64(uint64_t v)
{
    QByteArray out;
    for (int i = 0; i < 8; ++i)
        out.append(char(v >> (8 * i)));
    return out;
}

// Goes through the bit pattern, so the bytes come out low first whatever the machine: 1.5 is
// 0x3ff8000000000000 and gives 00 00 00 00 00 00 f8 3f.
QByteArray doubleBytes(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return le64(bits);
}

// A logging link connected to its own peer, at threshold Info, service "test".
class LinkTest : public ::testing::Test {
protected:
    // Disconnecting first lets go of a transport an earlier test may have left, so Connect makes
    // one to this peer. The "connected" record is consumed here for its identity, the address
    // every command needs, and so does not appear among the records a test expects. A failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        VornLog::Disconnect();
        VornLog::SetLogLevel(TvlLogLevel::Info);
        VornLog::Connect(peer.endpoint(), QStringLiteral("test"));
        auto connected = peer.receive();
        ASSERT_TRUE(connected);
        ASSERT_EQ(connected->text(), QStringLiteral("connected"));
        identity = connected->identity;
    }
    // The send handler goes first, as it may refer to locals of the test body. The peer is a
    // member and is still listening while the link is let go.
    void TearDown() override
    {
        VornLog::setOnSend({});
        VornLog::Disconnect();
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }

    // The reply to a command, with nothing else before it.
    std::optional<Received> ask(int32_t command, const QByteArray& args = {}, const QByteArray& service = "test")
    {
        // Returns whatever message comes next, so a record logged earlier and not yet read would
        // be taken for the reply. Waiting inside receive() also serves the main thread's events,
        // which some commands need for their answer.
        peer.sendCommand(identity, command, args, service);
        return peer.receive(3000);
    }

    // Made anew for each test, so the identity below is valid for this test's connection alone.
    WirePeer peer;
    QByteArray identity;
};

} // namespace

// The lengths leave tails of 0, 1, 2 and 3 bytes after the 4-byte blocks, once below and once
// above the first full block. The reference is computed in one go, while the class under test is
// fed both whole and in pieces.
TEST(MurmurHash2A, MatchesPublishedAlgorithmWhateverTheSplit)
{
    const QByteArray data = QByteArray("The quick brown fox jumps over the lazy dog, 0123456789!").repeated(3);
    for (qsizetype len : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(4), qsizetype(5), qsizetype(7),
                          qsizetype(8), qsizetype(13), qsizetype(64), qsizetype(100), data.size()}) {
        const uint32_t expected = referenceMurmur2A(data.constData(), size_t(len));
        EXPECT_EQ(MurmurHash2A::hash(data.constData(), size_t(len)), expected) << len;
        // Steps of 3 and 5 put the cuts off the 4-byte borders, so the running hash has to carry
        // one to three bytes from one add() to the next. Where the cuts coincide or lie at an end,
        // add() gets an empty piece, which must change nothing.
        for (qsizetype cut1 = 0; cut1 <= len; cut1 += 3) {
            for (qsizetype cut2 = cut1; cut2 <= len; cut2 += 5) {
                MurmurHash2A h;
                h.add(data.constData(), size_t(cut1));
                h.add(data.constData() + cut1, size_t(cut2 - cut1));
                h.add(data.constData() + cut2, size_t(len - cut2));
                ASSERT_EQ(h.end(), expected) << len << " " << cut1 << " " << cut2;
            }
        }
    }
    // Fixed values of this hash, seed 0.
    EXPECT_EQ(MurmurHash2A::hash("", 0), 0u);
    EXPECT_EQ(MurmurHash2A::hash("a", 1), referenceMurmur2A("a", 1));
    // Frame borders leave no trace in the checksum: an empty frame, 05 and "svc" hash like the
    // four bytes in a row. The letter s is no hex digit, so the escape in the literal ends after
    // 05.
    EXPECT_EQ(TvlLinkLogger::checksum({QByteArray(), QByteArray("\x05"), QByteArray("svc")}),
              referenceMurmur2A("\x05svc", 4));
}

// Pins the encoder byte for byte, then the order and presence of its fields. A change here changes
// what a server has to read.
TEST(WireRecord, GoldenBytes)
{
    // The process id 0x01020304 has four different bytes, so a wrong byte order would show: it
    // must appear as 04 03 02 01. There is no argument for the thread id, which is expected as 0.
    const QByteArray record = TvlLinkLogger::encodeRecord(QStringLiteral("hi"), 3, 0x01020304, QStringLiteral("app"),
                                                          1.5, -3, {}, QStringLiteral("C"), 2.0, {});
    QByteArray expected;
    // The first byte of each line is tag * 8 + wire type: 0x0a is tag 1 with a length, 0x51 is 81,
    // thus tag 10 with eight fixed bytes. Tag 8 is missing because the data argument is empty.
    expected += QByteArray::fromHex("0a026869");         // 1 MessageText "hi"
    expected += QByteArray::fromHex("1006");             // 2 Level 3 as zigzag 6
    expected += QByteArray::fromHex("1d04030201");       // 3 ProcessId fixed32
    expected += QByteArray::fromHex("2500000000");       // 4 ThreadId 0
    expected += QByteArray::fromHex("2a03617070");       // 5 AppName "app"
    expected += QByteArray::fromHex("31000000000000f83f"); // 6 TimeStamp 1.5
    expected += QByteArray::fromHex("3805");             // 7 DataFormat -3 as zigzag 5
    expected += QByteArray::fromHex("4a0143");           // 9 LogClass "C"
    expected += QByteArray::fromHex("510000000000000040"); // 10 ClientID 2.0
    EXPECT_EQ(record.toHex(), expected.toHex());

    // Empty text and class still written; data and message data written only when set.
    const QByteArray full = TvlLinkLogger::encodeRecord({}, 0, 0, {}, 0, 0, "xy", {}, 0, "z");
    auto fields = readFields(full);
    ASSERT_TRUE(fields);
    // readFields keeps the order on the wire, so this string checks order as well as presence.
    // Tags 8 and 11 are there because "xy" and "z" were given, while zeros and empty strings
    // elsewhere do not suppress their fields.
    EXPECT_EQ(keySequence(*fields), QStringLiteral("1:2 2:0 3:5 4:5 5:2 6:1 7:0 8:2 9:2 10:1 11:2"));
}

// Sends one record of each kind and then reads them back, so the table below has to keep the order
// of the calls above it.
TEST_F(LinkTest, RecordsOfEveryDataFormat)
{
    tLogTest* logger = ostelCFG(QStringLiteral("TWireFormats"));
    TStringList list;
    list.setItems({QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d")});
    TStringList dumped;
    // The name must not turn up in the dump: the expected text for this object holds its class
    // alone.
    dumped.setObjectName(QStringLiteral("ignored"));

    logger->Send(QVariant(QStringLiteral("plain")), vornNormal);
    logger->Send(QStringLiteral("items"), &list);
    VornLog::Send(QStringLiteral("memory"), QByteArray("\x00\x01\x02", 3), TvlLogLevel::Info, {},
                  QStringLiteral("TWireFormats"));
    logger->Send(QVariant(QStringLiteral("object")), &dumped, vornWarn);
    // An empty variant still makes a record, with an empty text and the level for an error, 3.
    logger->Send(QVariant(), vornError);

    struct Expect {
        QString text;
        int level;
        int format;
        QByteArray data;
        bool zlib;
    };
    // The list travels as comma text, where "b c" is quoted for its blank, and its count is added
    // to the message text. The object dump is the one entry whose data is compressed.
    const Expect expected[] = {
        {QStringLiteral("plain"), 0, 0, {}, false},
        {QStringLiteral("items (3)"), 0, 1, "a,\"b c\",d", false},
        {QStringLiteral("memory"), 0, 2, QByteArray("\x00\x01\x02", 3), false},
        {QStringLiteral("object"), 2, 3, "{ \"@Class\" : \"TStringList\" }", true},
        {QString(), 3, 0, {}, false},
    };
    for (const Expect& e : expected) {
        auto r = peer.receive();
        ASSERT_TRUE(r) << e.text.toStdString();
        EXPECT_TRUE(r->checksumOk);
        // The five frames are an empty one, the command byte 05, the service, the record and the
        // checksum.
        ASSERT_EQ(r->frames.size(), 5);
        EXPECT_EQ(r->frames.at(0), QByteArray());
        EXPECT_EQ(r->frames.at(1), QByteArray("\x05"));
        EXPECT_EQ(r->service(), QByteArray("test"));
        EXPECT_EQ(r->text(), e.text);
        EXPECT_EQ(r->level(), e.level);
        EXPECT_EQ(r->dataFormat(), e.format);
        EXPECT_EQ(e.zlib ? inflateZlib(r->data()) : r->data(), e.data) << e.text.toStdString();
        EXPECT_EQ(r->logClass(), QStringLiteral("TWireFormats"));
        // Tag 8 is left out when there is no data, whereas tag 7 is written even for format 0.
        const QString keys = e.data.isEmpty() ? QStringLiteral("1:2 2:0 3:5 4:5 5:2 6:1 7:0 9:2 10:1")
                                              : QStringLiteral("1:2 2:0 3:5 4:5 5:2 6:1 7:0 8:2 9:2 10:1");
        EXPECT_EQ(keySequence(r->fields), keys) << e.text.toStdString();
        EXPECT_EQ(findField(r->fields, 3)->fixed, uint64_t(QCoreApplication::applicationPid()));
        EXPECT_EQ(findField(r->fields, 4)->fixed, 0u);
        EXPECT_EQ(findField(r->fields, 10)->asDouble(), VornLog::GetClientID());
        const double now = nowDays();
        // Times are in days, so 10.0 / 86400 allows ten seconds between sending and this check.
        EXPECT_NEAR(findField(r->fields, 6)->asDouble(), now, 10.0 / 86400);
    }
}

// The reply carries the service named in the command, not the one given to Connect.
TEST_F(LinkTest, AliveReplyGoldenBytes)
{
    auto r = ask(LogFormat::LOG_FORMAT_ALIVE, {}, "svcA");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->checksumOk);
    EXPECT_EQ(r->service(), QByteArray("svcA"));
    // Rebuilt field by field from the values only the client knows (time, ids, name).
    const QByteArray app = QCoreApplication::applicationName().toUtf8();
    // In order: empty text, level 3 (zigzag 6), process id, thread id 0, name, time, format -6
    // (zigzag 11, 0x0b), seven bytes of data, empty class, client id. The time is copied out of
    // the reply itself, so this checks its place and encoding but not its value.
    QByteArray expected = QByteArray::fromHex("0a00") + QByteArray::fromHex("1006") + QByteArray::fromHex("1d")
        + le32(uint32_t(QCoreApplication::applicationPid())) + QByteArray::fromHex("2500000000")
        + QByteArray::fromHex("2a") + varint(uint64_t(app.size())) + app + QByteArray::fromHex("31")
        + doubleBytes(findField(r->fields, 6)->asDouble()) + QByteArray::fromHex("380b") + QByteArray::fromHex("4207")
        + QByteArray("AllGood") + QByteArray::fromHex("4a00") + QByteArray::fromHex("51")
        + doubleBytes(VornLog::GetClientID());
    EXPECT_EQ(r->payload().toHex(), expected.toHex());
    // A command without a service is answered under the facade's.
    r = ask(LogFormat::LOG_FORMAT_ALIVE, {}, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->service(), QByteArray("test"));
}

// Goes through the commands one after the other on a single link. Each reply is read before the
// next command is sent, so a surplus message would upset the step after it.
TEST_F(LinkTest, CommandsAreAnswered)
{
    // Has to be set before the request, which returns this string unchanged as its data.
    setLoggerInfoStr(QStringLiteral("!n=host (user)"));
    auto r = ask(LogFormat::LOG_FORMAT_REQINIT);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level(), 3);
    EXPECT_EQ(r->dataFormat(), -5);
    EXPECT_EQ(r->data(), QByteArray("!n=host (user)"));
    EXPECT_EQ(r->text(), QString());
    EXPECT_EQ(r->logClass(), QString());

    // Command hook without a handler.
    r = ask(LogFormat::LOG_FORMAT_PELM, deflateZlib("anything"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dataFormat(), -4);
    // The hook's default answer has a blank and comes compressed, unlike the plain "AllGood" of
    // the alive reply.
    EXPECT_EQ(inflateZlib(r->data()), QByteArray("All Good"));

    // With a handler: it sees the command text and may change the reply; what it logs follows.
    QString seen;
    // The handler holds seen by reference, and the test reads seen after the reply has arrived,
    // when the handler is done with it. The record it logs itself must come out ahead of its
    // reply.
    VornLog::Logger()->setOnPelmCmd([&seen](TvlLinkLogger*, const QString& cmd, QString& reply) {
        seen = cmd;
        ostelCFG(QStringLiteral("THookTest"))->Send(QVariant(QStringLiteral("in hook")), vornNormal);
        reply = QStringLiteral("done ") + cmd;
    });
    r = ask(LogFormat::LOG_FORMAT_PELM, deflateZlib("Init ümlaut"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), QStringLiteral("in hook")) << "queued by the handler, before the reply";
    r = peer.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dataFormat(), -4);
    // The umlaut shows that the text is taken as UTF-8 on the way in and on the way out.
    EXPECT_EQ(QString::fromUtf8(inflateZlib(r->data())), QStringLiteral("done Init ümlaut"));
    EXPECT_EQ(seen, QStringLiteral("Init ümlaut"));
    // A command text of exactly 1 MiB is taken; one byte more is dropped (see BadInputIsDropped...).
    VornLog::Logger()->setOnPelmCmd([&seen](TvlLinkLogger*, const QString& cmd, QString& reply) {
        seen = cmd;
        reply = QStringLiteral("big");
    });
    r = ask(LogFormat::LOG_FORMAT_PELM, deflateZlib(QByteArray(1 << 20, 'a')));
    ASSERT_TRUE(r);
    // The size limit applies to the command text after unpacking: a run of one letter packs into
    // far less than 1 MiB.
    EXPECT_EQ(inflateZlib(r->data()), QByteArray("big"));
    EXPECT_EQ(seen.size(), 1 << 20);
    // Removes the handler that refers to seen before the remaining commands are tried.
    VornLog::Logger()->setOnPelmCmd({});

    // Live watches, collected on the main thread.
    const int watchSub = LogMessageBus::instance().subscribe([](TvlLiveWatchesMessage& m) {
        // Holds because ask() runs processEvents() while it waits; a main thread that only blocked
        // on the socket would leave the request unanswered.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        m.Add(QStringLiteral("count"), 42, TvlWatchAlign::Right);
        m.Add(QStringLiteral("ratio"), 2.0 / 3.0, 3);
        m.Add(QStringLiteral("on"), true);
    });
    r = ask(LogFormat::LOG_FORMAT_LIVE_WATCHES);
    LogMessageBus::instance().unsubscribe(watchSub);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dataFormat(), -3);
    auto watches = readFields(r->data());
    ASSERT_TRUE(watches);
    ASSERT_EQ(watches->size(), 3u);
    const char* names[] = {"count", "ratio", "on"};
    // The values arrive as finished text: 2.0 / 3.0 with three decimals is "0.667" and a bool is
    // "True". Of the alignments, Right is 2 and the unspecified ones are 0.
    const char* values[] = {"42", "0.667", "True"};
    const uint64_t aligns[] = {2, 0, 0};
    // Each watch is a record nested in the bytes of an outer field, so it is decoded a second
    // time. An alignment of 0 is written too, which gives the same three keys for each watch.
    for (size_t i = 0; i < 3; ++i) {
        auto w = readFields(watches->at(i).bytes);
        ASSERT_TRUE(w);
        EXPECT_EQ(keySequence(*w), QStringLiteral("1:2 2:2 3:0"));
        EXPECT_EQ(w->at(0).bytes, QByteArray(names[i]));
        EXPECT_EQ(w->at(1).bytes, QByteArray(values[i]));
        EXPECT_EQ(w->at(2).varint, aligns[i]);
    }

    // Memory usage: handles reach the subscribers; the allocated byte count always comes.
    std::mutex askedLock;
    // Written by the subscriber and read by the test, both under askedLock, so the result does not
    // depend on which thread calls the subscriber.
    QList<uint64_t> asked;
    const int memSub = LogMessageBus::instance().subscribe([&](TvlGetInstancesMessage& m) {
        std::lock_guard lock(askedLock);
        asked = m.classes();
        auto* entry = m.Protocol().add_entries();
        entry->set_class_name("TThing");
        entry->set_class_handle(7);
        // An instance count of 0 that was set explicitly still has to be sent; the entry is
        // checked for three fields below.
        entry->set_instance_count(0);
    });
    // The two handles are packed into one field: 05 for 5 and ac 02 for 300 make three bytes, so
    // the whole argument is 0a 03 05 ac 02.
    const QByteArray packed = varint(5) + varint(300);
    const QByteArray handles = QByteArray("\x0a") + varint(uint64_t(packed.size())) + packed;
    r = ask(LogFormat::LOG_FORMAT_MEMORY_USAGE, handles);
    LogMessageBus::instance().unsubscribe(memSub);
    ASSERT_TRUE(r);
    {
        std::lock_guard lock(askedLock);
        EXPECT_EQ(asked, (QList<uint64_t>{5, 300}));
    }
    auto usage = readFields(r->data());
    ASSERT_TRUE(usage);
    // One entry from the subscriber (1:2) and then the byte count (2:0).
    EXPECT_EQ(keySequence(*usage), QStringLiteral("1:2 2:0"));
    auto entry = readFields(usage->at(0).bytes);
    ASSERT_TRUE(entry);
    EXPECT_EQ(keySequence(*entry), QStringLiteral("1:2 2:0 3:0"));

    r = ask(LogFormat::LOG_FORMAT_MEMORY_USAGE);
    ASSERT_TRUE(r);
    usage = readFields(r->data());
    ASSERT_TRUE(usage);
    // With no subscriber left there are no entries, and the byte count stands alone.
    EXPECT_EQ(keySequence(*usage), QStringLiteral("2:0"));

    // Without arguments the subscribers are asked all the same, for no handles.
    int reached = 0;
    const int emptySub = LogMessageBus::instance().subscribe([&](TvlGetInstancesMessage& m) {
        std::lock_guard lock(askedLock);
        // Adds 1 for a call without handles and 100 for one with them, so a final value of 1 means
        // exactly one call, and that one without handles.
        reached += m.classes().isEmpty() ? 1 : 100;
        m.Protocol().add_entries()->set_class_name("TAny");
    });
    r = ask(LogFormat::LOG_FORMAT_MEMORY_USAGE);
    LogMessageBus::instance().unsubscribe(emptySub);
    ASSERT_TRUE(r);
    {
        std::lock_guard lock(askedLock);
        EXPECT_EQ(reached, 1);
    }
    usage = readFields(r->data());
    ASSERT_TRUE(usage);
    EXPECT_EQ(keySequence(*usage), QStringLiteral("1:2 2:0"));
}

// Every case is one malformed or unknown message followed by a proper alive command. The link must
// give no answer to the first and its usual answer to the second.
TEST_F(LinkTest, BadInputIsDroppedAndTheLinkGoesOn)
{
    const QByteArray alive = commandRecord(LogFormat::LOG_FORMAT_ALIVE, {});
    // Appends a correct checksum, so that the cases built with it get past that test and are
    // refused for the reason they name.
    const auto good = [&](QList<QByteArray> frames) {
        QByteArray joined;
        for (const QByteArray& f : frames)
            joined += f;
        frames.append(le32(referenceMurmur2A(joined.constData(), size_t(joined.size()))));
        return frames;
    };
    QList<QByteArray> wrongSum = good({{}, "\x04", "test", alive});
    // Flipping one bit is certain to make the sum differ, whatever its value.
    wrongSum.last()[0] = char(wrongSum.last()[0] ^ 1);
    QList<QByteArray> shortSum = good({{}, "\x04", "test", alive});
    shortSum.last().chop(1);
    QList<QByteArray> longSum = good({{}, "\x04", "test", alive});
    longSum.last().append('x');

    struct Case {
        const char* what;
        QList<QByteArray> frames;
    };
    // The undecodable record is eleven bytes that all have the continuation bit set, so its first
    // varint never ends. In the group case 0b and 0c are tag 1 with wire types 3 and 4. Commands
    // numbered -4 reach the hook, whose arguments must be zlib data that unpacks to at most 1 MiB;
    // the two size cases stand at twice that limit and at one byte beyond it.
    const Case cases[] = {
        {"wrong checksum", wrongSum},
        {"checksum of 3 bytes", shortSum},
        {"checksum of 5 bytes", longSum},
        {"no checksum", {{}, "\x04", "test", alive}},
        {"one frame before the checksum", good({{}})},
        {"command frame of two bytes", good({{}, "\x04\x04", "test", alive})},
        {"no command record", good({{}, "\x04", "test"})},
        {"undecodable record", good({{}, "\x04", "test", QByteArray::fromHex("ffffffffffffffffffffff")})},
        {"group wire type", good({{}, "\x04", "test", QByteArray::fromHex("0b0c")})},
        {"hook arguments not zlib", good({{}, "\x04", "test", commandRecord(-4, "not zlib at all")})},
        {"hook arguments past 1 MiB", good({{}, "\x04", "test", commandRecord(-4, deflateZlib(QByteArray(2 << 20, 'a')))})},
        {"hook arguments 1 MiB + 1", good({{}, "\x04", "test", commandRecord(-4, deflateZlib(QByteArray((1 << 20) + 1, 'a')))})},
        {"truncated zlib", good({{}, "\x04", "test", commandRecord(-4, deflateZlib("quit").left(5))})},
        {"unknown command -7", good({{}, "\x04", "test", commandRecord(-7, {})})},
        {"unknown command 1", good({{}, "\x04", "test", commandRecord(1, {})})},
        {"command 0", good({{}, "\x04", "test", commandRecord(0, {})})},
        {"empty message", {}},
    };
    for (const Case& c : cases) {
        // The entry without frames goes out as a single empty frame after the identity, which has
        // no checksum either.
        if (c.frames.isEmpty())
            peer.sendRaw(identity, {QByteArray()});
        else
            peer.sendRaw(identity, c.frames);
        peer.sendCommand(identity, LogFormat::LOG_FORMAT_ALIVE, {});
        // An answer to the bad message would arrive ahead of the alive reply and fail the format
        // check, so this one receive shows both that the input was dropped and that the link goes
        // on.
        auto r = peer.receive(3000);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->dataFormat(), -6) << c.what;
        EXPECT_EQ(r->data(), QByteArray("AllGood")) << c.what;
    }
    // Catches answers that come late, after the last case has been checked.
    EXPECT_TRUE(peer.drain(200).isEmpty());

    // Memory usage with arguments that are no handle array: the byte count alone.
    auto r = ask(LogFormat::LOG_FORMAT_MEMORY_USAGE, QByteArray::fromHex("0aff"));
    ASSERT_TRUE(r);
    // The argument 0a ff announces a field with a length but breaks off inside that length. The
    // command is still answered, without handles, instead of being dropped like the cases above.
    EXPECT_EQ(r->dataFormat(), -2);
    auto usage = readFields(r->data());
    ASSERT_TRUE(usage);
    EXPECT_EQ(keySequence(*usage), QStringLiteral("2:0"));
    EXPECT_EQ(VornLog::Logger()->state(), TZMQState::Connected);
}

TEST_F(LinkTest, ReadyAndDisconnectFromTheServer)
{
    // Command byte 1 hands the client its identity and gets no reply. The alive command after it
    // serves as a marker: messages on one connection keep their order, so once its reply is here
    // the identity has been taken over.
    peer.sendFramed(identity, 1, {"worker-7"});
    auto r = ask(LogFormat::LOG_FORMAT_ALIVE);
    ASSERT_TRUE(r);
    EXPECT_EQ(VornLog::Logger()->selfId(), QStringLiteral("worker-7"));
    // A Ready without its identity frame leaves none; the checksum is no identity.
    peer.sendFramed(identity, 1, {});
    r = ask(LogFormat::LOG_FORMAT_ALIVE);
    ASSERT_TRUE(r);
    EXPECT_EQ(VornLog::Logger()->selfId(), QString());

    // Disconnect: the socket closes, records stay queued and go out after the reconnect.
    peer.sendFramed(identity, 3, {});
    QElapsedTimer timer;
    timer.start();
    // The state changes on the transport's side some time after the message was sent, so it is
    // polled with a limit of two seconds.
    while (VornLog::Logger()->state() != TZMQState::Disconnected && timer.elapsed() < 2000)
        QThread::msleep(5);
    EXPECT_EQ(VornLog::Logger()->state(), TZMQState::Disconnected);
    QElapsedTimer away;
    away.start();
    ostelCFG(QStringLiteral("TReconnect"))->Send(QVariant(QStringLiteral("while away")), vornNormal);
    // Waits longer than the 5.5 seconds the link stays away in total.
    r = peer.receive(9000);
    ASSERT_TRUE(r);
    // The clock starts after the state was seen to change, so part of the 5500 ms may already be
    // gone; the bound leaves 500 ms for that.
    EXPECT_GE(away.elapsed(), 5000) << "it stays away 500 ms and then 5000 ms";
    EXPECT_EQ(r->text(), QStringLiteral("while away"));
    EXPECT_EQ(VornLog::Logger()->state(), TZMQState::Connected);
}

// Makes many calls on the facade and then reads the records in order. A call that must produce
// nothing has no line in the table, and the next expected text fails if it produced something
// after all.
TEST_F(LinkTest, FacadeLevelsAndTypedRecords)
{
    // Lets level 2 and above through: "below" is held back, "at" passes, and so do the method
    // records with their levels 4 and 5.
    VornLog::SetLogLevel(TvlLogLevel::Warning);
    VornLog::Send(QStringLiteral("below"), 1, TvlLogLevel::Info);
    VornLog::Send(QStringLiteral("at"), 5, TvlLogLevel::Warning);
    VornLog::EnterMethod(QStringLiteral("Run"));
    TStringList named;
    named.setObjectName(QStringLiteral("list1"));
    // An object that is no component is shown by its class alone, so "list1" must not appear; a
    // component adds its name in brackets, as in TComponent(button1).
    VornLog::ExitMethod(&named, QStringLiteral("Run"));
    TComponent button;
    button.setName(QStringLiteral("button1"));
    VornLog::EnterMethod(&button, QStringLiteral("Click"));
    VornLog::SetLogLevel(TvlLogLevel::Info);
    VornLog::Send(QStringLiteral("flag"), true);
    VornLog::Send(QStringLiteral("pi"), 3.25);
    // A list of values turns the text into a format string: 12.5 under %.2f%% becomes 12.50%.
    VornLog::Send(QStringLiteral("%s has %d items, %.2f%%"), QVariantList{QStringLiteral("box"), 3, 12.5});
    // The three calls with a null pointer are expected to send no record at all, not one with an
    // empty value.
    VornLog::Send(QStringLiteral("no pointer"), nullptr, 4);
    VornLog::Send(QStringLiteral("nil list"), static_cast<const TStrings*>(nullptr));
    TStringList empty;
    // An empty list gives its format 1 without a data field, and no count is added to the text.
    VornLog::Send(QStringLiteral("empty list"), &empty);
    VornLog::Send(QStringLiteral("nil object"), static_cast<const QObject*>(nullptr), TMemberVisibility::mvPublished, 5);
    // With a nesting depth of 0 the object record keeps its format 3 but has no dump.
    VornLog::Send(QStringLiteral("nesting 0"), &empty, TMemberVisibility::mvPublished, 0);

    struct Expect {
        QString text;
        int level;
        int format;
        bool hasData;
    };
    const Expect expected[] = {
        {QStringLiteral("at = 5"), 2, 0, false},
        {QStringLiteral("Run"), 4, 0, false},
        {QStringLiteral("TStringList.Run"), 5, 0, false},
        {QStringLiteral("TComponent(button1).Click"), 4, 0, false},
        {QStringLiteral("flag = True"), 0, 0, false},
        {QStringLiteral("pi = 3.25"), 0, 0, false},
        {QStringLiteral("box has 3 items, 12.50%"), 0, 0, false},
        {QStringLiteral("empty list"), 0, 1, false},
        {QStringLiteral("nesting 0"), 0, 3, false},
    };
    for (const Expect& e : expected) {
        auto r = peer.receive();
        ASSERT_TRUE(r) << e.text.toStdString();
        EXPECT_EQ(r->text(), e.text);
        EXPECT_EQ(r->level(), e.level) << e.text.toStdString();
        EXPECT_EQ(r->dataFormat(), e.format) << e.text.toStdString();
        EXPECT_EQ(findField(r->fields, 8) != nullptr, e.hasData) << e.text.toStdString();
    }
    // Shows that nothing followed the last expected record.
    EXPECT_TRUE(peer.drain(200).isEmpty());
}

// The handler is checked before the peer reads anything, so it must have run by the time error()
// returns.
TEST_F(LinkTest, AfterSendHandlerSeesEveryRecord)
{
    QStringList seen;
    VornLog::setOnSend([&seen](const QString& msg, TvlLogLevel level, const QString&, int format, const QByteArray&) {
        seen << QStringLiteral("%1/%2/%3").arg(msg).arg(int(level)).arg(format);
    });
    ostelCFG(QStringLiteral("TOnSend"))->error(QStringLiteral("failed"), QVariant(7));
    // Taken off before seen goes out of scope, as the handler refers to it.
    VornLog::setOnSend({});
    // Text, level and format in one string: error() joins the value with " = ", level 3 is an
    // error and format 0 is plain text.
    EXPECT_EQ(seen, QStringList{QStringLiteral("failed = 7/3/0")});
    ASSERT_TRUE(peer.receive());
}

TEST(LinkLogger, NoPeerNoWaitAndBoundedQueue)
{
    // Nothing listens; sends never wait and the queue stops at its limit.
    const uint16_t port = freePort();
    TvlLinkLogger logger(QStringLiteral("svc"));
    logger.SetBroker(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    QElapsedTimer timer;
    timer.start();
    // Three times the limit, so that records are left over to drop even after queue and socket
    // have filled up.
    const int total = int(3 * TvlLinkLogger::kQueueLimit);
    for (int i = 0; i < total; ++i)
        logger.Send({}, QStringLiteral("r"), 0, 0, {}, {}, {});
    // A loose bound on the whole loop; a sender that waited for the missing server even briefly
    // per record would exceed it.
    EXPECT_LT(timer.elapsed(), 20000);
    // Gives the transport time to move records from the queue to the socket before the counts are
    // read.
    QThread::msleep(100);
    // The socket takes up to its own limit, the queue up to its; the rest is counted as dropped.
    EXPECT_GT(logger.droppedCount(), 0u);
    EXPECT_LE(logger.queuedCount(), TvlLinkLogger::kQueueLimit);
    logger.shutdown();
    EXPECT_EQ(logger.state(), TZMQState::Shutdown);
    // Shutdown gives up the records still queued, and the one sent afterwards must not be queued
    // again.
    EXPECT_EQ(logger.queuedCount(), 0);
    logger.Send({}, QStringLiteral("late"), 0, 0, {}, {}, {});
    EXPECT_EQ(logger.queuedCount(), 0);
    // A sender that still holds the shut transport may hand it another endpoint: it stays shut.
    logger.SetBroker(QStringLiteral("tcp://127.0.0.1:%1").arg(freePort()));
    EXPECT_EQ(logger.state(), TZMQState::Shutdown);
    // The broker stays as it was, so a refused endpoint leaves no trace in the stopped transport.
    EXPECT_EQ(logger.broker(), QStringLiteral("tcp://127.0.0.1:%1").arg(port));
}

// An endpoint ZeroMQ cannot use must not end the transport: it settles in Idle and still accepts a
// record into its queue.
TEST(LinkLogger, BadEndpointLeavesIdle)
{
    TvlLinkLogger logger;
    logger.SetBroker(QStringLiteral("nonsense://x"));
    QElapsedTimer timer;
    timer.start();
    while (logger.state() != TZMQState::Idle && timer.elapsed() < 3000)
        QThread::msleep(5);
    EXPECT_EQ(logger.state(), TZMQState::Idle);
    logger.Send({}, QStringLiteral("kept"), 0, 0, {}, {}, {});
    EXPECT_EQ(logger.queuedCount(), 1);
}

// Four threads send 1500 numbered records each. The order between threads is open, but within one
// thread the numbers must arrive without a gap.
TEST_F(LinkTest, ManyThreadsLoseNothingAndKeepTheirOrder)
{
    // The counter goes on across tests, so it is compared with its value at the start.
    const uint64_t droppedBefore = VornLog::droppedCount();
    constexpr int kThreads = 4;
    constexpr int kRecords = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The class name carries the thread's number, which lets the reader tell the senders
            // apart.
            tLogTest* logger = ostelCFG(QStringLiteral("TThread%1").arg(t));
            for (int i = 0; i < kRecords; ++i)
                logger->Send(QStringLiteral("n"), QVariant(i), vornNormal);
        });
    // Reading starts after the last sender is done, so queue and socket have to hold whatever the
    // peer has not yet taken in.
    for (auto& t : threads)
        t.join();
    std::vector<int> next(kThreads, 0);
    int total = 0;
    while (total < kThreads * kRecords) {
        auto r = peer.receive();
        ASSERT_TRUE(r) << total;
        ASSERT_TRUE(r->checksumOk);
        // "TThread" has seven letters, so "TThread3" leaves "3".
        const int t = r->logClass().mid(7).toInt();
        // next holds the number due from each thread; a lost, doubled or swapped record shows up
        // here at once.
        ASSERT_EQ(r->text(), QStringLiteral("n = %1").arg(next[size_t(t)])) << t;
        ++next[size_t(t)];
        ++total;
    }
    EXPECT_EQ(VornLog::droppedCount(), droppedBefore);
}

// The main thread sleeps instead of running its event loop, so the request handed over to it stays
// open while Disconnect is called.
TEST_F(LinkTest, DisconnectWhileTheTransportWaitsForTheMainThread)
{
    // The main thread does not answer the live-watch request; letting the transport go must not
    // wait for the request's time-out.
    peer.sendCommand(identity, LogFormat::LOG_FORMAT_LIVE_WATCHES, {});
    // Time for the command to arrive and for the transport to start waiting; without it Disconnect
    // could come first and the case would not be met.
    QThread::msleep(100);
    QElapsedTimer timer;
    timer.start();
    VornLog::Disconnect();
    EXPECT_LT(timer.elapsed(), TvlLinkLogger::kMainThreadTimeoutMs);
    // Now serves what was handed to the main thread in the meantime, at a point where the
    // transport that asked is already gone.
    QCoreApplication::processEvents();
}

// The name localhost may resolve to the IPv4 or the IPv6 loopback, and the peer listens on both
// where the machine has them.
TEST(LinkHost, LocalhostReachesTheDualStackPeer)
{
    WirePeer peer;
    VornLog::Disconnect();
    VornLog::Connect(QStringLiteral("tcp://localhost:%1").arg(peer.port()), QStringLiteral("dual"));
    auto r = peer.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), QStringLiteral("connected"));
    EXPECT_EQ(r->service(), QByteArray("dual"));
    EXPECT_EQ(r->level(), 3);
    // The record that announces a connection has its own format, -1, and is sent with level 3.
    EXPECT_EQ(r->dataFormat(), -1);
    VornLog::Disconnect();
}

// The handler calls Disconnect while the transport is still busy with the command that started it,
// so the release must neither wait for itself nor leave threads behind.
TEST_F(LinkTest, HandlerMayLetTheTransportGo)
{
    // Linux lists one directory per thread of the process here.
    const auto threadCount = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    // Taken while exactly one transport is live, the same situation as at the end of the test.
    const qsizetype threadsWithOne = threadCount();
    TvlLinkLogger* first = VornLog::Logger();
    first->setOnPelmCmd([](TvlLinkLogger*, const QString&, QString&) { VornLog::Disconnect(); });
    peer.sendCommand(identity, LogFormat::LOG_FORMAT_PELM, deflateZlib("bye"));
    QElapsedTimer timer;
    timer.start();
    while (first->state() != TZMQState::Shutdown && timer.elapsed() < 3000)
        QThread::msleep(5);
    EXPECT_EQ(first->state(), TZMQState::Shutdown);
    // After Disconnect the facade has no transport until the next record makes one.
    EXPECT_FALSE(VornLog::Logger());
    ostelCFG(QStringLiteral("TAfterHandler"))->Send(QVariant(QStringLiteral("next")), vornNormal);
    ASSERT_TRUE(VornLog::Logger());
    EXPECT_NE(VornLog::Logger(), first);
    // Skips whatever arrives ahead of this record.
    EXPECT_TRUE(peer.receiveText(QStringLiteral("next")));
    // The let-go transport's threads end: one live transport, as many threads as before.
    timer.restart();
    // Threads end some time after they are let go, so the count is polled before it is compared.
    while (threadCount() > threadsWithOne && timer.elapsed() < 3000)
        QThread::msleep(5);
    EXPECT_LE(threadCount(), threadsWithOne);
}

// The same situation with a transport the test owns: the handler calls shutdown() on its sender,
// and the object is freed later from outside.
TEST(LinkLogger, HandlerShutsItsOwnTransportDownThenItIsFreed)
{
    WirePeer peer;
    auto logger = std::make_unique<TvlLinkLogger>(QStringLiteral("svc"));
    logger->SetBroker(peer.endpoint());
    logger->Send({}, QStringLiteral("hello"), 0, 0, {}, {}, {});
    // The first record is needed for its identity; without it the command could not be addressed.
    auto hello = peer.receive();
    ASSERT_TRUE(hello);
    logger->setOnPelmCmd([](TvlLinkLogger* sender, const QString&, QString&) { sender->shutdown(); });
    peer.sendCommand(hello->identity, LogFormat::LOG_FORMAT_PELM, deflateZlib("bye"));
    QElapsedTimer timer;
    timer.start();
    while (logger->state() != TZMQState::Shutdown && timer.elapsed() < 3000)
        QThread::msleep(5);
    EXPECT_EQ(logger->state(), TZMQState::Shutdown);
    logger->shutdown(); // from here: joins the ended thread
    // Freed while the peer still exists, and after the call above has joined the thread.
    logger.reset();
}

// Eight threads race for the first record after a Disconnect. Exactly one of them may create the
// transport, and the records of the others must go through that same one.
TEST_F(LinkTest, ConcurrentFirstUseMakesOneTransport)
{
    // The fixture has already made a transport, so it is let go to bring back the state before
    // first use.
    VornLog::Disconnect();
    std::atomic<int> created{0};
    VornLog::setOnLoggerCreate([&created](QObject*, TvlLinkLogger*) { created.fetch_add(1); });
    constexpr int kThreads = 8;
    constexpr int kRecords = 50;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&go] {
            // Holds the threads until all have been started, which makes their first sends fall
            // close together.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRecords; ++i)
                ostelCFG(QStringLiteral("TFirstUse"))->Send(QVariant(i), vornNormal);
        });
    go = true;
    for (auto& t : threads)
        t.join();
    VornLog::setOnLoggerCreate({});
    EXPECT_EQ(created.load(), 1);
    int received = 0;
    // Stops at the expected number, or as soon as receive() runs into its time-out, so a lost
    // record gives a wrong count instead of an endless loop.
    while (received < kThreads * kRecords && peer.receive())
        ++received;
    EXPECT_EQ(received, kThreads * kRecords);
}

TEST_F(LinkTest, TransportMadeAfterADisconnectConnectsWhatAStaleSenderDoes)
{
    // Sender A makes a transport and is held in the logger-created handler while the transport is
    // let go; sender B makes the next one and holds until A has finished its record on the old one.
    VornLog::Disconnect();
    // The stages fix the order: 0 at the start, 1 once A has made its transport, 2 once B has made
    // the next one, 3 once A has finished sending. Each wait tests the stage under the lock, so
    // neither an early notification nor a spurious wake-up can upset the order.
    std::mutex lock;
    std::condition_variable changed;
    int stage = 0;
    VornLog::setOnLoggerCreate([&](QObject*, TvlLinkLogger*) {
        std::unique_lock held(lock);
        if (stage == 0) { // A
            stage = 1;
            changed.notify_all();
            // Waiting gives up the lock, so the main thread and B can go on while A stands still
            // here with the transport it has just made.
            changed.wait(held, [&] { return stage == 2; });
        } else if (stage == 1) { // B
            stage = 2;
            changed.notify_all();
            changed.wait(held, [&] { return stage == 3; });
        }
    });
    std::thread a([&] {
        VornLog::Send(QStringLiteral("stale"), TvlLogLevel::Info, {}, LogFormat::LOG_FORMAT_NONE, {}, {}, {});
        // Taken after Send has returned, so stage 3 means that A is through with its old
        // transport.
        std::lock_guard done(lock);
        stage = 3;
        changed.notify_all();
    });
    {
        std::unique_lock held(lock);
        // Makes sure that the Disconnect below hits the transport A has made, and not a moment
        // before there is one.
        changed.wait(held, [&] { return stage == 1; });
    }
    VornLog::Disconnect();
    std::thread b([] {
        VornLog::Send(QStringLiteral("fresh"), TvlLogLevel::Info, {}, LogFormat::LOG_FORMAT_NONE, {}, {}, {});
    });
    a.join();
    b.join();
    VornLog::setOnLoggerCreate({});
    ASSERT_TRUE(VornLog::Logger());
    // The live transport must have the endpoint although A, holding the older one, finished its
    // work after this one was made.
    EXPECT_EQ(VornLog::Logger()->broker(), peer.endpoint());
    EXPECT_TRUE(peer.receiveText(QStringLiteral("fresh")));
}

// Checks that the limit counts bytes and not just records, and that moving records to the socket
// does not free any of the budget.
TEST(LinkLogger, QueueIsBoundedInBytesSocketIncluded)
{
    // Nothing listens: the socket keeps what it takes, and the bytes it keeps count too.
    const uint16_t port = freePort();
    TvlLinkLogger logger(QStringLiteral("svc"));
    logger.SetBroker(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    const QByteArray block(64 * 1024, 'x');
    const int total = 2000; // 125 MiB of records
    int64_t most = 0;
    for (int i = 0; i < total; ++i) {
        logger.Send({}, QStringLiteral("big"), 0, LogFormat::LOG_FORMAT_MEMORY, block, {}, {});
        // Read after each send, so a passing excess would be noticed as well as one at the end.
        most = std::max(most, logger.heldBytes());
    }
    EXPECT_LE(most, TvlLinkLogger::kQueueByteLimit);
    // A held record costs at least its 65536 data bytes, so no more than limit / 65536 fit. The
    // charge on top of the data can only lower that number, which makes the expected drops a lower
    // bound.
    const uint64_t kept = uint64_t(TvlLinkLogger::kQueueByteLimit / block.size());
    EXPECT_GE(logger.droppedCount(), uint64_t(total) - kept);
    // Once the socket has taken them all, the bytes are still held and further records dropped.
    QElapsedTimer timer;
    timer.start();
    while (logger.queuedCount() > 0 && timer.elapsed() < 3000)
        QThread::msleep(5);
    EXPECT_EQ(logger.queuedCount(), 0);
    // A record is refused when the room left is smaller than its charge, so less than one charge
    // is free; two blocks leave space for the part of the charge beyond the data.
    EXPECT_GT(logger.heldBytes(), TvlLinkLogger::kQueueByteLimit - 2 * block.size());
    const uint64_t dropped = logger.droppedCount();
    logger.Send({}, QStringLiteral("big"), 0, LogFormat::LOG_FORMAT_MEMORY, block, {}, {});
    // The queue is empty at this point, so the refusal comes from the bytes the socket holds.
    EXPECT_EQ(logger.droppedCount(), dropped + 1);
    logger.shutdown();
    EXPECT_EQ(logger.heldBytes(), 0);
}

// Finds out the charge of a record by measuring, fills the budget to within less than two charges,
// and then tries a record one byte too large and one that fits exactly.
TEST(LinkLogger, ARecordThatFillsTheByteBudgetExactlyIsKept)
{
    // Nothing listens: every record taken stays held. A record's charge grows by one per data byte.
    const uint16_t port = freePort();
    TvlLinkLogger logger(QStringLiteral("svc"));
    logger.SetBroker(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    const auto send = [&](qsizetype size) {
        logger.Send({}, QStringLiteral("big"), 0, LogFormat::LOG_FORMAT_MEMORY, QByteArray(size, 'x'), {}, {});
    };
    const qsizetype block = 64 * 1024;
    send(block);
    const int64_t charge = logger.heldBytes();
    send(block + 1);
    // The second record is one byte larger, so the sum must be charge + (charge + 1). This
    // confirms the one-to-one growth on which the sizes below rely.
    ASSERT_EQ(logger.heldBytes(), 2 * charge + 1);
    // Two records are already in, so the loop brings them to full. With a charge of 100 and a
    // limit of 1050, full is 9 and 9 * 100 + 1 = 901 bytes are held, which leaves 149.
    const int64_t full = TvlLinkLogger::kQueueByteLimit / charge - 1; // leaves about one charge free
    for (int64_t i = 2; i < full; ++i)
        send(block);
    ASSERT_EQ(logger.droppedCount(), 0u);
    const int64_t room = TvlLinkLogger::kQueueByteLimit - logger.heldBytes();
    ASSERT_GE(room, charge - 1);
    // The room is one charge plus the remainder of the division, less the one extra byte, hence at
    // least charge - 1 and below two charges.
    ASSERT_LT(room, 2 * charge);
    // Converts room into a data size: with 149 free and a charge of 100, the record takes 49 bytes
    // more than block and is charged 149.
    const qsizetype fits = block + qsizetype(room - charge);
    send(fits + 1); // one byte past the budget
    EXPECT_EQ(logger.droppedCount(), 1u);
    // Still fits because the refused record before it was not charged.
    send(fits);
    EXPECT_EQ(logger.droppedCount(), 1u);
    EXPECT_EQ(logger.heldBytes(), TvlLinkLogger::kQueueByteLimit);
    // Even a record without data has a charge, so nothing goes in once the budget is used up.
    send(0);
    EXPECT_EQ(logger.droppedCount(), 2u);
    logger.shutdown();
    EXPECT_EQ(logger.heldBytes(), 0);
}

// A thread produces while the main thread reads, so the transport has to pass records on fast
// enough to keep within its limits.
TEST(LinkLogger, BurstToAReadingPeerLosesNothing)
{
    WirePeer peer;
    TvlLinkLogger logger(QStringLiteral("svc"));
    logger.SetBroker(peer.endpoint());
    logger.Send({}, QStringLiteral("hello"), 0, 0, {}, {}, {});
    // Makes sure the connection stands before the burst begins.
    ASSERT_TRUE(peer.receive());
    constexpr int kRecords = 50000;
    const QString pad(90, u'p');
    std::thread producer([&] {
        for (int i = 0; i < kRecords; ++i)
            logger.Send({}, QStringLiteral("%1 %2").arg(i, 7, 10, QChar(u'0')).arg(pad), 0, 0, {}, {}, {});
    });
    int received = 0;
    while (received < kRecords) {
        auto r = peer.receive(5000);
        if (!r)
            break;
        // The number is padded to seven digits, so "0000042 ppp" gives 42. Comparing it with the
        // count checks order and completeness together.
        ASSERT_EQ(r->text().left(7).toInt(), received);
        ++received;
    }
    producer.join();
    EXPECT_EQ(received, kRecords);
    EXPECT_EQ(logger.droppedCount(), 0u);
}

// The transport waits without a time-out: each record that arrives while it waits, or while it is
// about to, must wake it. Records sent one at a time, with pauses of varied length, each arrive.
TEST(LinkLogger, EachRecordWakesAnIdleTransport)
{
    WirePeer peer;
    TvlLinkLogger logger(QStringLiteral("svc"));
    logger.SetBroker(peer.endpoint());
    logger.Send({}, QStringLiteral("hello"), 0, 0, {}, {}, {});
    ASSERT_TRUE(peer.receive());
    for (int i = 0; i < 200; ++i) {
        // Every fourth record follows without a pause; the others wait (i * 37) % 2000
        // microseconds, for example 37 for record 1 and 35 for record 55.
        if (i % 4)
            std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 2000));
        logger.Send({}, QString::number(i), 0, 0, {}, {}, {});
        // The next record is not sent before this one has arrived, so a missed wake-up cannot be
        // covered up by the record after it.
        auto r = peer.receive(3000);
        ASSERT_TRUE(r) << "record " << i << " stayed in the queue";
        ASSERT_EQ(r->text(), QString::number(i));
    }
    // A stop request ends the wait too (without it this would wait for ever).
    logger.shutdown();
    EXPECT_EQ(logger.state(), TZMQState::Shutdown);
}

// Fills the budget while no server is there, then starts one on the same port and reads what was
// kept. The notice must carry the exact number lost and stand directly before the next record that
// gets through.
TEST(LinkFacade, DropsAreToldBeforeTheNextRecordAndOutliveADisconnect)
{
    const uint16_t port = freePort();
    VornLog::Disconnect();
    VornLog::SetLogLevel(TvlLogLevel::Info);
    VornLog::Connect(QStringLiteral("tcp://127.0.0.1:%1").arg(port), QStringLiteral("drops"));
    const uint64_t before = VornLog::droppedCount();
    const QByteArray block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i)
        VornLog::Send(QStringLiteral("big"), block);
    // A difference, because the facade's counter includes drops from earlier tests.
    const uint64_t dropped = VornLog::droppedCount() - before;
    ASSERT_GT(dropped, 0u);
    VornLog::Send(QStringLiteral("after"));

    WirePeer peer(port);
    // The port was free a while ago but may have been taken since; the peer reports that as 0.
    ASSERT_NE(peer.port(), 0);
    QStringList texts;
    std::optional<Received> notice;
    for (;;) {
        auto r = peer.receive(5000);
        ASSERT_TRUE(r) << texts.size();
        texts << r->text();
        if (r->text() == QLatin1String("after"))
            break;
        // Whatever is neither a block nor the connection record is taken for the notice, whose
        // wording is checked after the loop.
        if (r->text() != QLatin1String("big") && r->text() != QLatin1String("connected"))
            notice = r;
    }
    ASSERT_TRUE(notice);
    // The last text is "after", so the one before it must be the notice.
    EXPECT_EQ(texts.value(texts.size() - 2), QStringLiteral("%1 log records dropped").arg(dropped));
    EXPECT_EQ(notice->level(), 2);
    EXPECT_EQ(notice->dataFormat(), 0);
    EXPECT_EQ(notice->service(), QByteArray("drops"));
    // Kept and reported records must add up to the 100 that were sent.
    EXPECT_EQ(texts.count(QStringLiteral("big")), 100 - int(dropped));

    // Told once; the count stays over a Disconnect.
    VornLog::Send(QStringLiteral("again"));
    auto r = peer.receive();
    ASSERT_TRUE(r);
    // A second notice would arrive before this record and fail the comparison.
    EXPECT_EQ(r->text(), QStringLiteral("again"));
    VornLog::Disconnect();
    EXPECT_EQ(VornLog::droppedCount() - before, dropped);
    // Restored here because this test does not use the fixture and its TearDown.
    VornLog::SetLogLevel(VornLog::kDefaultLevel);
}

TEST_F(LinkTest, OversizedIncomingFrameIsRefused)
{
    // The 17 MiB argument makes one frame larger than the client takes. It loses the connection
    // over it and sends no reply.
    peer.sendCommand(identity, LogFormat::LOG_FORMAT_ALIVE, QByteArray(17 << 20, 'a'));
    QElapsedTimer sinceRefused;
    sinceRefused.start();
    EXPECT_FALSE(peer.receive(500));
    // The connection is made again about half a second after it was lost; the link goes on.
    std::optional<Received> ping;
    while (!ping && sinceRefused.elapsed() < 2000) {
        // Sent again in each round, as it is not known when the connection will be back.
        VornLog::Send(QStringLiteral("ping"));
        ping = peer.receiveText(QStringLiteral("ping"), 100);
    }
    ASSERT_TRUE(ping) << "no reconnect within 2 s";
    // Several pings may have piled up; they are cleared away so that the next message is the
    // reply.
    peer.drain(200);
    // Addressed through the ping because ROUTER gives a client without a routing id of its own a
    // new identity on each connection. An argument of 1 MiB is within the limit and must be
    // answered.
    peer.sendCommand(ping->identity, LogFormat::LOG_FORMAT_ALIVE, QByteArray(1 << 20, 'a'));
    auto r = peer.receive(3000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data(), QByteArray("AllGood"));
}

// A logging server that was away for a while and starts again on its port gets the records
// within about a second: ZeroMQ's attempts back off to a second apart, no more.
TEST(LinkLogger, ARestartedServerIsReachedAgainSoon)
{
    auto peer = std::make_unique<WirePeer>();
    const uint16_t port = peer->port();
    TvlLinkLogger logger(QStringLiteral("svc"));
    logger.SetBroker(peer->endpoint());
    logger.Send({}, QStringLiteral("before"), 0, 0, {}, {}, {});
    ASSERT_TRUE(peer->receiveText(QStringLiteral("before")));
    // Closes the socket, and with it the port, which the second peer has to bind again.
    peer.reset();
    // Long enough for the delay between ZeroMQ's attempts to have grown to its upper limit.
    QThread::msleep(4000);
    peer = std::make_unique<WirePeer>(port);
    ASSERT_EQ(peer->port(), port);
    logger.Send({}, QStringLiteral("after"), 0, 0, {}, {}, {});
    EXPECT_TRUE(peer->receiveText(QStringLiteral("after"), 2000)) << "nothing within 2 s of the restart";
}

// An exception in a handler or subscriber must stop neither the link nor the other subscribers; it
// is counted instead.
TEST_F(LinkTest, FailuresOfHandlersAreCounted)
{
    const uint64_t before = VornLog::failureCount();
    VornLog::Logger()->setOnPelmCmd([](TvlLinkLogger*, const QString&, QString&) { throw std::runtime_error("hook"); });
    auto r = ask(LogFormat::LOG_FORMAT_PELM, deflateZlib("cmd"));
    VornLog::Logger()->setOnPelmCmd({});
    ASSERT_TRUE(r);
    // As the handler left no reply of its own, the default one goes out.
    EXPECT_EQ(inflateZlib(r->data()), QByteArray("All Good"));
    EXPECT_EQ(VornLog::failureCount(), before + 1);

    const uint64_t busBefore = LogMessageBus::instance().failureCount();
    // Throws an int, so catching std::exception alone would not be enough. The subscriber after it
    // must still be called, which the single watch below confirms.
    const int sub = LogMessageBus::instance().subscribe([](TvlLiveWatchesMessage&) { throw 1; });
    const int ok = LogMessageBus::instance().subscribe([](TvlLiveWatchesMessage& m) { m.Add(QStringLiteral("n"), 1); });
    TvlLiveWatchesMessage message;
    LogMessageBus::instance().broadcast(message);
    LogMessageBus::instance().unsubscribe(sub);
    LogMessageBus::instance().unsubscribe(ok);
    EXPECT_EQ(message.GetWatches().size(), 1);
    // The bus has its own counter, separate from the facade's used above.
    EXPECT_EQ(LogMessageBus::instance().failureCount(), busBefore + 1);
}
