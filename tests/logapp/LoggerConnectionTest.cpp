// The global logger's connection against the tests' logging-server peer on loopback.

#include "TestSupport.h"
#include "WirePeer.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "logging/ProcessTerminator.h"
#include "logapp/LoggerHost.h"
#include "logapp/LogInfo.h"

#include "core/ExePath.h"
#include "persistence/VornJson.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// Records the names it was asked to end, and ends nothing.
class RecordingTerminator : public IProcessTerminator {
public:
    void TerminateByName(const QString& exeName) override { names << exeName; }
    QStringList names;
};

// The bare file name, which is the form that the quit command hands to the terminator.
QString exeName()
{
    return QFileInfo(exeFilePath()).fileName();
}

// The global logger connected to a peer of the test's own.
class LoggerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the program's start-up: the JSON library's own loggers off, the global logger made.
        static std::once_flag started;
        // SetUp runs for each test, but the unit's start must run once in the process.
        std::call_once(started, [] { vornJsonUnitStart(); });
        createostel();
        installLoggerHost();
        logger = globalOstel();
        // Installed before any test can send a command. With the platform's terminator, "quit"
        // would end this test program. The previous one is kept for TearDown.
        previous = setProcessTerminator(&terminator);
        // The global logger outlives the single test, so each one starts by dropping whatever
        // transport is there.
        VornLog::Disconnect();
    }
    void TearDown() override
    {
        // The fixture owns the recording terminator, so it has to be taken out before the fixture
        // is destroyed.
        setProcessTerminator(previous);
        // The handlers refer to local variables of the test body, which are gone by now. They are
        // removed before the steps below could log anything.
        logger->setonLogSent({});
        logger->setonLogSentSimples({});
        VornLog::setOnSend({});
        logger->disConnect();
        // Disconnecting also switches the logger off, so this has to come after it; otherwise the
        // next test would start with a silent logger.
        logger->setEnabled(true);
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }

    // Init against the peer; answers the client's identity once the first two records came. The
    // commands go to the global logger (other tests' loggers were made after it).
    QByteArray connect()
    {
        logger->Init(QStringLiteral("127.0.0.1"), QStringLiteral("test"), peer.port());
        logger->AfterLoggerCreate(nullptr, VornLog::Logger());
        auto connected = peer.receive();
        // A fatal assertion is not possible in a function that returns a value. The failure is
        // noted here and the empty identity makes the caller stop.
        EXPECT_TRUE(connected);
        if (!connected)
            return {};
        EXPECT_EQ(connected->text(), QStringLiteral("connected"));
        // Taking the information record as well leaves the peer's queue empty, so the next record
        // a test receives is its own.
        auto info = peer.receive();
        EXPECT_TRUE(info && info->text().startsWith(QStringLiteral("!n=")));
        return connected->identity;
    }

    // The PELM command with its text; the records up to the reply, and the reply's text.
    QStringList command(const QByteArray& identity, const QString& text, QString* reply = nullptr)
    {
        // Command texts travel as compressed UTF-8, and the reply is unpacked the same way.
        peer.sendCommand(identity, LogFormat::LOG_FORMAT_PELM, deflateZlib(text.toUtf8()));
        QStringList records;
        // The reply has the same format as the command and marks the end of its records. If it
        // does not come, the loop ends when receive gives nothing, and the caller's reply text
        // stays as it was.
        while (auto r = peer.receive()) {
            if (r->dataFormat() == LogFormat::LOG_FORMAT_PELM) {
                if (reply)
                    *reply = QString::fromUtf8(inflateZlib(r->data()));
                break;
            }
            records << r->text();
        }
        return records;
    }

    // The test framework builds the fixture anew for each test, so each has its own peer and port
    // and no records from the one before.
    WirePeer peer;
    tLogTest* logger = nullptr;
    RecordingTerminator terminator;
    IProcessTerminator* previous = nullptr;
};

} // namespace

TEST_F(LoggerConnectionTest, InitSendsConnectedThenTheInformationText)
{
    logger->Init(QStringLiteral("127.0.0.1"), QStringLiteral("test"), peer.port());
    // Sent before the peer has read anything, so that the third record below proves that the two
    // opening records keep their place in front.
    logger->Send(QVariant(QStringLiteral("hello")), vornNormal);

    auto connected = peer.receive();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->text(), QStringLiteral("connected"));
    EXPECT_EQ(connected->level(), 3);
    EXPECT_EQ(connected->dataFormat(), -1);
    EXPECT_EQ(connected->service(), QByteArray("test"));

    auto info = peer.receive();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->level(), 0);
    EXPECT_EQ(info->dataFormat(), 0);
    const QString text = info->text();
    const QString computer = osComputerName();
    const QString user = osUserName();
    // The three texts are put in by one arg call, so a percent sign inside a name is not taken for
    // another place marker. The computer's name appears twice.
    const QString head
        = QStringLiteral("!n=%1 (%2)\r\ncpu=%1\r\nuser=%2\r\nexe=%3\r\n").arg(computer, user, exeFilePath());
    EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
    ASSERT_TRUE(logInfo()->SL);
    EXPECT_EQ(logInfo()->SL->count(), 22);
    EXPECT_EQ(text, head + logInfo()->SL->text());
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    // Finds a line feed without a carriage return before it, or a carriage return without a line
    // feed after it.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[^\r]\n|\r[^\n]"))));
    EXPECT_EQ(LoggerInfoStr(), text) << "the information command answers the text last built";

    auto hello = peer.receive();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->text(), QStringLiteral("hello"));

    EXPECT_EQ(logger->server(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(logger->service(), QStringLiteral("test"));
    EXPECT_EQ(logger->LogURI(), peer.endpoint());
    EXPECT_TRUE(logger->Connected());
    EXPECT_EQ(logger->State(), TZMQState::Connected);
    EXPECT_NE(logger->Clientid(), 0.0);
    EXPECT_EQ(VornLog::LogLevel(), TvlLogLevel::Info);
    ASSERT_TRUE(msgWatch());
    // The watch notes a connection time, which must be set once the transport is up.
    EXPECT_GT(msgWatch()->connected().value, 0.0);
}

TEST_F(LoggerConnectionTest, CommandsOtherThanQuit)
{
    const QByteArray identity = connect();
    ASSERT_FALSE(identity.isEmpty());
    // Each command is logged and acknowledged, known or not. "init" in any letter case also sends
    // the information text. The whole text has to match, so "quit now" is just an unknown command.
    // The last case checks that letters outside ASCII survive the way there and back.
    const struct {
        const char* text;
        QStringList records;
    } cases[] = {
        {"InIt", {QStringLiteral("CommandIn InIt"), logger->InfoStr()}},
        {"init", {QStringLiteral("CommandIn init"), logger->InfoStr()}},
        {"restart", {QStringLiteral("CommandIn restart")}},
        {"", {QStringLiteral("CommandIn ")}},
        {"quit now", {QStringLiteral("CommandIn quit now")}},
        {"h\u00e4", {QStringLiteral(u"CommandIn hä")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString reply;
        EXPECT_EQ(command(identity, QString::fromUtf8(c.text), &reply), c.records);
        EXPECT_EQ(reply, QStringLiteral("All Good"));
    }
    // Covers the whole loop: no case, "quit now" included, may have reached the terminator.
    EXPECT_TRUE(terminator.names.isEmpty());
}

TEST_F(LoggerConnectionTest, QuitEndsTheProcessesOfThisExecutable)
{
    const QByteArray identity = connect();
    ASSERT_FALSE(identity.isEmpty());
    // The terminator here ends nothing, so the records queued for the command do leave.
    EXPECT_EQ(command(identity, QStringLiteral("QuIt")),
        (QStringList{QStringLiteral("CommandIn QuIt"), QStringLiteral("Killing ") + exeName()}));
    EXPECT_EQ(terminator.names, QStringList{exeName()});

    // A logger that is switched off still ends the processes, and logs nothing.
    logger->setEnabled(false);
    // The list of records is empty because the logger is off; the command itself is still carried
    // out.
    EXPECT_EQ(command(identity, QStringLiteral("quit")), QStringList());
    // The recorder keeps the name from the first quit, so two entries mean one call for each
    // command.
    EXPECT_EQ(terminator.names, (QStringList{exeName(), exeName()}));
}

TEST_F(LoggerConnectionTest, NewInfoSendsTheDescriptionGatheredAgain)
{
    // Called for its effect: it connects and takes the two opening records, so the description is
    // the next one.
    connect();
    logger->NewInfo();
    auto r = peer.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), logInfo()->Json);
    EXPECT_TRUE(r->text().startsWith(QStringLiteral(R"({"$type":"tLogInfo",)")));
}

TEST_F(LoggerConnectionTest, StateIsIdleWithoutTransport)
{
    // SetUp has disconnected and this test does not connect, so the getters must answer without a
    // transport instead of failing.
    EXPECT_FALSE(VornLog::Logger());
    EXPECT_FALSE(logger->Connected());
    EXPECT_EQ(logger->State(), TZMQState::Idle);
    EXPECT_EQ(logger->Clientid(), 0.0);
    EXPECT_EQ(logger->AppVer(), QString());
}

TEST_F(LoggerConnectionTest, DisconnectForgetsAStoredInformationText)
{
    connect();
    // A stored text takes the place of the built one, for the logger and for the information
    // command alike, until the logger disconnects.
    logger->setInfoStr(QStringLiteral("!n=fixed"));
    EXPECT_EQ(logger->InfoStr(), QStringLiteral("!n=fixed"));
    EXPECT_EQ(LoggerInfoStr(), QStringLiteral("!n=fixed"));
    logger->disConnect();
    EXPECT_FALSE(VornLog::Logger());
    // Disconnecting switches the logger off too; a caller who connects again has to expect that.
    EXPECT_FALSE(logger->Enabled());
    // With the stored text gone, the logger builds one from the machine again, even without a
    // connection.
    EXPECT_TRUE(logger->InfoStr().startsWith(QStringLiteral("!n=") + osComputerName()));
}

TEST_F(LoggerConnectionTest, AfterSendHandlersSeeEachRecordOnce)
{
    connect();
    QStringList sent;
    QStringList simples;
    // Set on the global logger, yet called for records of other loggers too. The lists are
    // compared right after the sends, so the handlers must have run before Send returns.
    logger->setonLogSent(
        [&](const QString& msg, const QString& level, const QString& service, int format, const QByteArray&) {
            sent << QStringLiteral("%1|%2|%3|%4").arg(msg, level, service).arg(format);
        });
    logger->setonLogSentSimples([&](const QString& msg, const QString& level) { simples << msg + u'|' + level; });
    ostelCFG(QStringLiteral("TSentCheck"))->Send(QVariant(QStringLiteral("a")), vornNormal);
    ostelCFG(QStringLiteral("TSentCheck"))->Send(QVariant(QStringLiteral("b")), vornWarn);
    ostelCFG(QStringLiteral("TSentCheck"))->Send(QVariant(QStringLiteral("c")), vornError);
    VornLog::EnterMethod(QStringLiteral("m"));
    // Normal messages carry the level name Info. The method entry has no level name, which leaves
    // that field empty.
    EXPECT_EQ(sent, (QStringList{"a|Info||0", "b|Warning||0", "c|Error||0", "m|||0"}));
    EXPECT_EQ(simples, (QStringList{"a|Info", "b|Warning", "c|Error", "m|"}));
}

TEST_F(LoggerConnectionTest, AThrowingAfterSendHandlerIsReportedOnceAndDoesNotRecurse)
{
    connect();
    int calls = 0;
    // The counter belongs to the class and lives as long as the process, so only its growth is
    // compared.
    const uint64_t failuresBefore = tLogTest::sentHandlerFailures();
    logger->setonLogSent([&](const QString&, const QString&, const QString&, int, const QByteArray&) {
        ++calls;
        throw std::runtime_error("handler failed");
    });
    ostelCFG(QStringLiteral("TSentThrow"))->Send(QVariant(QStringLiteral("one")), vornNormal);
    // The report of the failure is a record as well. A count of 1 shows that the handler was not
    // called for it; otherwise each report would throw and cause the next.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tLogTest::sentHandlerFailures() - failuresBefore, 1u);
    EXPECT_EQ(tLogTest::sentReportFailures(), 0u);

    auto one = peer.receive();
    ASSERT_TRUE(one);
    // The record itself leaves although its handler threw, and the report follows it.
    EXPECT_EQ(one->text(), QStringLiteral("one"));
    auto report = peer.receive();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text(), QStringLiteral("gsent = handler failed"));
    EXPECT_EQ(report->level(), 3);
    EXPECT_EQ(report->logClass(), QStringLiteral("tLogTest"));
    // Gives a second report some time to arrive before deciding that there is none.
    EXPECT_TRUE(peer.drain(200).isEmpty());
}

TEST_F(LoggerConnectionTest, WatchLinesKeepOneLinePerName)
{
    TStringList* watches = logger->watches();
    // The list belongs to the shared logger, so it is emptied before and after the test.
    watches->clear();
    logger->W(QStringLiteral("n"), 1);
    logger->W(QStringLiteral("n"), 2);
    logger->W(QStringLiteral("flag"), true);
    logger->W(QStringLiteral("x"), 1.5);
    logger->W(QStringLiteral("N"), QStringLiteral("text"));
    // Names match without regard to letter case, and a new value replaces the line where it
    // stands. "n" goes from 1 to 2 and then becomes N=text, still in first place.
    EXPECT_EQ(watches->items(), (QStringList{"N=text", "flag=True", "x=1.5"}));
    watches->clear();
}

TEST_F(LoggerConnectionTest, ExceptionHandlerAndDeviceInformation)
{
    connect();
    QObject sender;
    // With a sender, its class name follows the message in brackets; with null, the brackets are
    // left out.
    logger->EH(&sender, std::runtime_error("broken"));
    logger->EH(nullptr, std::runtime_error("plain"));
    logger->SendDeviceInfo();
    logger->RunClient(); // no console beside a test program: said in the log without a window system
    auto eh = peer.receive();
    ASSERT_TRUE(eh);
    EXPECT_EQ(eh->text(), QStringLiteral("UNHANDLED EXCEPTION broken(QObject)"));
    auto plain = peer.receive();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text(), QStringLiteral("UNHANDLED EXCEPTION plain"));
    auto device = peer.receive();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->text().startsWith(QStringLiteral("Ver:  ") + osUserName() + u' '));
    EXPECT_TRUE(device->text().contains(QStringLiteral(" Version: ")));
    EXPECT_TRUE(device->text().contains(QStringLiteral(", Device: ") + osComputerName() + QStringLiteral(" (")));
    auto client = peer.receive();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->text(), QStringLiteral("Cannot find client"));

    EXPECT_EQ(logger->cpu(), osComputerName().toUpper());
    EXPECT_FALSE(logger->isDev());
    // Added in lower case while cpu() is in upper case: the list of development machines ignores
    // letter case.
    logger->Dev()->add(osComputerName().toLower());
    EXPECT_TRUE(logger->isDev());
    // The list stays with the shared logger, so the entry must not remain for later tests.
    logger->Dev()->clear();

    EXPECT_FALSE(logger->isMine(&sender)) << "the global logger has no switch record";
    // This logger is made for the class QObject, so the plain QObject is its own, while null and
    // an object of another class are not.
    tLogTest* own = ostelCFG(QStringLiteral("QObject"));
    EXPECT_TRUE(own->isMine(&sender));
    EXPECT_FALSE(own->isMine(nullptr));
    EXPECT_FALSE(own->isMine(logger));
}

// The platform's terminator on children of this test, started under a name no other program has.
TEST(ProcessTerminator, EndsOnlyTheProcessesOfTheName)
{
    EXPECT_EQ(tProcTerminator::exeNameOf(getpid()), exeName());
    const QList<pid_t> pids = tProcTerminator::pids();
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_TRUE(pids.contains(getpid()));
    // Linux does not give out process ids above 2^22, so no process can have this one, and the
    // name comes back empty.
    EXPECT_EQ(tProcTerminator::exeNameOf(1 << 30), QString());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = uniqueName(QStringLiteral("vqc"));
    // The child program is copied under a new name, so that ending by name cannot hit any other
    // process, this test included.
    const QString path = executableCopy(QStringLiteral(VORN_QUIT_CHILD), dir.path(), name);
    ASSERT_FALSE(path.isEmpty());
    QProcess a;
    QProcess b;
    a.start(path, {QStringLiteral("idle")});
    b.start(path, {QStringLiteral("idle")});
    ASSERT_TRUE(a.waitForStarted());
    ASSERT_TRUE(b.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    // The terminator finds processes by this name, so both children must show it first. The limit
    // of 30 seconds keeps a child that never does from blocking the test.
    while ((tProcTerminator::exeNameOf(pid_t(a.processId())) != name
               || tProcTerminator::exeNameOf(pid_t(b.processId())) != name)
        && timer.elapsed() < 30000)
        QThread::msleep(5);

    // Given in upper case to show that the comparison of names ignores letter case.
    tProcTerminator().TerminateByName(name.toUpper());
    a.waitForFinished(30000);
    b.waitForFinished(30000);
    EXPECT_EQ(a.state(), QProcess::NotRunning);
    EXPECT_EQ(b.state(), QProcess::NotRunning);
    // Qt reports a process ended by a signal as CrashExit, which tells it from a child that
    // returned by itself.
    EXPECT_EQ(a.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(b.exitStatus(), QProcess::CrashExit);
}

// "quit" in a program of its own: the processes of its name listed before it end, it ends with
// exit code 0, and nothing more reaches the logging server.
TEST(ProcessTerminator, QuitEndsTheProgramWithoutAnotherRecord)
{
    WirePeer peer;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = uniqueName(QStringLiteral("vqc"));
    const QString path = executableCopy(QStringLiteral(VORN_QUIT_CHILD), dir.path(), name);
    ASSERT_FALSE(path.isEmpty());
    QProcess idle;
    idle.start(path, {QStringLiteral("idle")});
    ASSERT_TRUE(idle.waitForStarted());
    QProcess server;
    // Passes the child's output on to the output of this test, where its messages can be read
    // after a failure.
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    // Started from the same copy as the idle child, so both have the name that quit looks for.
    server.start(path, {QStringLiteral("serve"), QString::number(peer.port())});
    ASSERT_TRUE(server.waitForStarted());

    // Waits longer than usual, since the program has to start before it can connect.
    auto connected = peer.receive(10000);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->text(), QStringLiteral("connected"));
    auto info = peer.receive(10000);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->text().startsWith(QStringLiteral("!n=")));
    // Process ids are gone through in ascending order, and the program ends on reaching its own.
    // The idle child was started first and normally has the lower id, but ids can wrap around, so
    // both outcomes are allowed for.
    const bool idleListedFirst = idle.processId() < server.processId();

    peer.sendCommand(connected->identity, LogFormat::LOG_FORMAT_PELM, deflateZlib("qUiT"));
    ASSERT_TRUE(server.waitForFinished(10000));
    // The program must leave by a normal exit and not by a signal to itself.
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    // The records that quit logs in the test above do not leave here, because the program ends
    // before they are sent.
    EXPECT_TRUE(peer.drain(300).isEmpty());
    if (idleListedFirst) {
        idle.waitForFinished(30000);
        EXPECT_EQ(idle.state(), QProcess::NotRunning);
        EXPECT_EQ(idle.exitStatus(), QProcess::CrashExit);
    } else {
        // With the higher id, the idle child was not reached yet when the program ended, so it is
        // still running.
        EXPECT_EQ(idle.state(), QProcess::Running);
    }
    // Cleans up the idle child in the case where it survived.
    idle.kill();
    idle.waitForFinished(5000);
}
