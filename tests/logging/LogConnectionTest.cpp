// A logger's side of the link, without the layers above: connecting, the information text, the
// server's command hook, the after-send handlers and the watch lines, against a logging-server peer
// of the test's own on loopback.

#include "WirePeer.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "logging/ProcessTerminator.h"

#include "core/ExePath.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// Records the names it was asked to end, and ends nothing.
class NameRecorder : public IProcessTerminator {
public:
    void TerminateByName(const QString& exeName) override { names << exeName; }
    QStringList names;
};

// A logger of its own connected with Init to the peer; it gets the server's commands.
class LogConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = setProcessTerminator(&terminator);
        VornLog::Disconnect();
        logger.Init(QStringLiteral("127.0.0.1"), QStringLiteral("test"), peer.port());
        logger.AfterLoggerCreate(nullptr, VornLog::Logger());
        connected = peer.receive();
        ASSERT_TRUE(connected);
        ASSERT_EQ(connected->text(), QStringLiteral("connected"));
        info = peer.receive();
        ASSERT_TRUE(info);
    }
    void TearDown() override
    {
        setProcessTerminator(previous);
        logger.disConnect();
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }

    // The command hook with the text: the records before the reply, and the reply's text.
    QStringList command(const QString& text, QString* reply)
    {
        peer.sendCommand(connected->identity, LogFormat::LOG_FORMAT_PELM, deflateZlib(text.toUtf8()));
        QStringList records;
        while (auto r = peer.receive(3000)) {
            if (r->dataFormat() == LogFormat::LOG_FORMAT_PELM) {
                *reply = QString::fromUtf8(inflateZlib(r->data()));
                break;
            }
            records << r->text();
        }
        return records;
    }

    WirePeer peer;
    tLogTest logger{false};
    NameRecorder terminator;
    IProcessTerminator* previous = nullptr;
    std::optional<Received> connected;
    std::optional<Received> info;
};

} // namespace

TEST_F(LogConnectionTest, InitSendsConnectedThenTheInformationText)
{
    EXPECT_EQ(connected->level(), 3);
    EXPECT_EQ(connected->dataFormat(), -1);
    EXPECT_EQ(connected->service(), QByteArray("test"));

    // Without a machine description the text ends after the executable's line. The names come
    // from other sources than the logger's own.
    const QString computer = QSysInfo::machineHostName();
    const QString user = QFileInfo(QStringLiteral("/proc/self")).owner();
    ASSERT_FALSE(computer.isEmpty());
    ASSERT_FALSE(user.isEmpty());
    EXPECT_EQ(info->text(), QStringLiteral("!n=%1 (%2)\r\ncpu=%1\r\nuser=%2\r\nexe=%3\r\n").arg(computer, user, exeFilePath()));
    EXPECT_EQ(info->level(), 0);
    EXPECT_EQ(info->dataFormat(), 0);
    EXPECT_EQ(info->service(), QByteArray("test"));
    EXPECT_EQ(LoggerInfoStr(), info->text());

    EXPECT_EQ(logger.LogURI(), peer.endpoint());
    EXPECT_EQ(logger.server(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(logger.service(), QStringLiteral("test"));
    EXPECT_TRUE(logger.Enabled());
    EXPECT_EQ(VornLog::LogLevel(), TvlLogLevel::Info);
}

TEST_F(LogConnectionTest, CommandHookLogsAndAnswers)
{
    const QString exe = QFileInfo(exeFilePath()).fileName();
    const struct {
        const char* text;
        QStringList records;
        QStringList ended;
    } cases[] = {
        {"InIt", {QStringLiteral("CommandIn InIt"), info->text()}, {}},
        {"init", {QStringLiteral("CommandIn init"), info->text()}, {}},
        {"restart", {QStringLiteral("CommandIn restart")}, {}},
        {"", {QStringLiteral("CommandIn ")}, {}},
        {"quit now", {QStringLiteral("CommandIn quit now")}, {}},
        // The terminator here ends nothing, so the records queued for the command do leave.
        {"QuIt", {QStringLiteral("CommandIn QuIt"), QStringLiteral("Killing ") + exe}, {exe}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        terminator.names.clear();
        QString reply;
        EXPECT_EQ(command(QString::fromUtf8(c.text), &reply), c.records);
        EXPECT_EQ(reply, QStringLiteral("All Good"));
        EXPECT_EQ(terminator.names, c.ended);
    }
}

TEST_F(LogConnectionTest, AfterSendHandlersSeeEachRecordOnce)
{
    QStringList sent;
    QStringList simples;
    logger.setonLogSent([&](const QString& msg, const QString& level, const QString& service, int format,
                            const QByteArray&) { sent << QStringLiteral("%1|%2|%3|%4").arg(msg, level, service).arg(format); });
    logger.setonLogSentSimples([&](const QString& msg, const QString& level) { simples << msg + u'|' + level; });
    tLogTest* other = ostelCFG(QStringLiteral("TSentHandlers"));
    other->Send(QVariant(QStringLiteral("a")), vornNormal);
    other->Send(QVariant(QStringLiteral("b")), vornWarn);
    other->Send(QVariant(QStringLiteral("c")), vornError);
    VornLog::EnterMethod(QStringLiteral("m"));
    EXPECT_EQ(sent, (QStringList{"a|Info||0", "b|Warning||0", "c|Error||0", "m|||0"}));
    EXPECT_EQ(simples, (QStringList{"a|Info", "b|Warning", "c|Error", "m|"}));

    // A handler that throws is reported once, as an error of the class tLogTest, and is not told
    // about its own report.
    int calls = 0;
    const uint64_t failures = tLogTest::sentHandlerFailures();
    logger.setonLogSentSimples({});
    logger.setonLogSent([&](const QString&, const QString&, const QString&, int, const QByteArray&) {
        ++calls;
        throw std::runtime_error("handler failed");
    });
    other->Send(QVariant(QStringLiteral("d")), vornNormal);
    other->Send(QVariant(QStringLiteral("e")), vornNormal);
    logger.setonLogSent({});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(tLogTest::sentHandlerFailures() - failures, 2u);
    QStringList texts;
    for (const Received& r : peer.drain(250))
        texts << QStringLiteral("%1@%2/%3").arg(r.text(), r.logClass()).arg(r.level());
    EXPECT_EQ(texts.mid(4), (QStringList{"d@TSentHandlers/0", "gsent = handler failed@tLogTest/3",
                                         "e@TSentHandlers/0", "gsent = handler failed@tLogTest/3"}));
}

TEST_F(LogConnectionTest, WatchLinesKeepOneLinePerName)
{
    TStringList* watches = logger.watches();
    logger.W(QStringLiteral("n"), 1);
    logger.W(QStringLiteral("flag"), true);
    logger.W(QStringLiteral("n"), 2);
    logger.W(QStringLiteral("flag"), false);
    logger.W(QStringLiteral("x"), 1.5);
    logger.W(QStringLiteral("x"), QStringLiteral("text"));
    EXPECT_EQ(watches->items(), (QStringList{"n=2", "flag=False", "x=text"}));
}

TEST_F(LogConnectionTest, ClientSearchOwnershipAndDeveloperMachines)
{
    // No logging console beside the program: said in the log, as there is no window to show it.
    const QString beside = joinPath(exeDir(), QStringLiteral("ostel.exe"));
    ASSERT_FALSE(QFileInfo::exists(beside));
    logger.RunClient();
    auto r = peer.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), QStringLiteral("Cannot find client"));
    // With one beside it, nothing is said.
    {
        QFile console(beside);
        ASSERT_TRUE(console.open(QIODevice::WriteOnly));
    }
    logger.RunClient();
    QFile::remove(beside);
    EXPECT_TRUE(peer.drain(200).isEmpty());

    tLogClassCFG record;
    record.setOwnerClass(QStringLiteral("QObject"));
    QObject plain;
    tLogTest own(false);
    EXPECT_FALSE(own.isMine(&plain)) << "no switch record";
    own.setMyCFG(&record);
    EXPECT_TRUE(own.isMine(&plain));
    EXPECT_FALSE(own.isMine(nullptr));
    EXPECT_FALSE(own.isMine(&own));

    EXPECT_EQ(logger.cpu(), QSysInfo::machineHostName().toUpper());
    EXPECT_FALSE(logger.isDev());
    logger.Dev()->add(QSysInfo::machineHostName().toLower());
    EXPECT_TRUE(logger.isDev()) << "the first developer machine, letter case ignored";
    logger.Dev()->clear();
}

// A process under a user id that no user entry names (as in a container) sends an empty user name.
TEST(LogConnectionUser, AUserIdWithoutAnEntryHasNoName)
{
    const uid_t unnamed = 0x7ffe1234;
    if (::geteuid() != 0 || ::getpwuid(unnamed))
        GTEST_SKIP() << "needs root and a user id without an entry";
    QProcess child;
    child.start(QStringLiteral(VORN_LOGGING_CHILD), {QStringLiteral("user-name"), QString::number(unnamed)});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray("[]\n"));
}
