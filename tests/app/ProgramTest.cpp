// The built program as a user runs it, on its fixed ports, with the tests' logging server on 7337.
// It runs under a name of its own: the logging server's "quit" ends every process of the user whose
// executable has the program's name, and a VornServerDemo the user runs must not hear of the tests.

#include "../logging/WirePeer.h"
#include "../server/rest/RestTestClient.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <sys/stat.h>

using namespace vorn::test;

namespace {

const QByteArray kToken = "program-test-token-0123456789abcdefghijklmnopq";

// A config folder of the test's own, so no token file of the machine's is read or made.
QTemporaryDir& configHome()
{
    static QTemporaryDir dir;
    return dir;
}

// The program as this test run starts it: the built executable under a made-up name, in a folder
// of its own with the tray icon's file beside it.
const QString& programPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString built = QStringLiteral(VORN_PROGRAM);
        const QString icon = QFileInfo(built).dir().filePath(QStringLiteral("Pelm.ico"));
        if (!dir.isValid() || !QFile::copy(icon, dir.filePath(QStringLiteral("Pelm.ico"))))
            return QString();
        return executableCopy(built, dir.path(), uniqueName(QStringLiteral("vsd-")));
    }();
    return path;
}

// Starts the program with the REST token in its environment (or, when token is empty, none: the
// program then reads or makes the token file in configHome()); its own folder holds the icon and
// the "ostel" folder. inChild runs in the child before the program (limits, signals).
std::unique_ptr<QProcess> startProgram(const QByteArray& token = kToken, const std::function<void()>& inChild = {})
{
    auto p = std::make_unique<QProcess>();
    p->setProgram(programPath());
    p->setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome().path());
    env.remove(QStringLiteral("VORN_REST_TOKEN"));
    if (!token.isEmpty())
        env.insert(QStringLiteral("VORN_REST_TOKEN"), QString::fromLatin1(token));
    p->setProcessEnvironment(env);
    if (inChild)
        p->setChildProcessModifier(inChild);
    p->start();
    return p;
}

const RestTestClient::Headers kAuthorized{{"Authorization", "Bearer " + kToken.toStdString()}};

// Whether a record carries the text anywhere, its compressed data included.
bool mentions(const Received& r, const QByteArray& text)
{
    if (r.payload().contains(text))
        return true;
    for (const QByteArray& frame : r.frames)
        if (frame.contains(text))
            return true;
    return inflateZlib(r.data()).contains(text);
}

// Texts of the records until one reads `last`, in arrival order.
QStringList recordsUntil(WirePeer& peer, const QString& last, QByteArray* identity = nullptr, int ms = 20000)
{
    QStringList texts;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        auto r = peer.receive(500);
        if (!r)
            continue;
        if (identity)
            *identity = r->identity;
        texts.append(r->dataFormat() == -1 ? QStringLiteral("<connected>") + r->text() : r->text());
        if (r->text() == last)
            break;
    }
    return texts;
}

qsizetype indexStarting(const QStringList& texts, const QString& prefix)
{
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (texts[i].startsWith(prefix))
            return i;
    return -1;
}

bool waitExit(QProcess& p, int ms = 15000)
{
    return p.state() == QProcess::NotRunning || p.waitForFinished(ms);
}

} // namespace

TEST(Program, StartsServesAndEndsOnSigterm)
{
    WirePeer peer(7337);
    ASSERT_NE(peer.port(), 0) << "port 7337 is taken";
    auto program = startProgram();
    ASSERT_TRUE(program->waitForStarted());

    const QStringList texts = recordsUntil(peer, QStringLiteral("Server Started"));
    const qsizetype connected = indexStarting(texts, QStringLiteral("<connected>"));
    const qsizetype info = indexStarting(texts, QStringLiteral("!n="));
    const qsizetype hello = texts.indexOf(QStringLiteral("hello"));
    const qsizetype module = texts.indexOf(QStringLiteral("ModuleCreate"));
    const qsizetype started = texts.indexOf(QStringLiteral("Server Started"));
    ASSERT_GE(connected, 0) << texts.join(u'|').toStdString();
    EXPECT_LT(connected, info);
    ASSERT_GE(info, 0);
    EXPECT_TRUE(texts[info].contains(QStringLiteral("\r\n$type=tLogInfo\r\n"))) << "the machine description's lines";
    EXPECT_LT(info, hello);
    EXPECT_LT(hello, module);
    EXPECT_LT(module, started);

    RestTestClient http(2002);
    EXPECT_EQ(http.request("GET", "/demo/FileService/GetServerDir").status, 401);
    const auto answer = http.request("GET", "/demo/FileService/GetServerDir", {}, kAuthorized);
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.json().value(QStringLiteral("value")).toString().isEmpty());
    EXPECT_EQ(http.request("GET", "/demo/SwaggerUI").status, 200);

    QWebSocket ws;
    QString greeting;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& text) { greeting = text; });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:5420")));
    QElapsedTimer timer;
    timer.start();
    while (greeting.isEmpty() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(greeting.startsWith(QStringLiteral("{\"$type\":\"twsMessage\""))) << greeting.toStdString();
    EXPECT_TRUE(greeting.contains(QStringLiteral("\"Kind\":\"mkGuid\"")));
    ws.close();

    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(waitExit(*program));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
}

// Whether the process has a handler of its own for the signal.
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A SIGTERM or SIGINT that comes while the program starts ends it in order once start-up is done.
TEST(Program, ASignalDuringStartUpShutsDownInOrder)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        WirePeer peer(7337);
        ASSERT_NE(peer.port(), 0);
        auto program = startProgram();
        ASSERT_TRUE(program->waitForStarted());
        const qint64 pid = program->processId();
        // The logger's first record comes early in start-up, before the servers start. Other test
        // programs log to the same default endpoint, so the record may be theirs: the handler is
        // looked for until it shows.
        ASSERT_TRUE(peer.receive(20000)) << "no record from the program";
        QElapsedTimer caught;
        caught.start();
        while (!catches(pid, signal) && caught.elapsed() < 20000)
            QThread::msleep(2);
        ASSERT_TRUE(catches(pid, signal)) << "caught from the start of main";
        ::kill(pid_t(pid), signal);
        ASSERT_TRUE(waitExit(*program));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
    }
}

TEST(Program, TakenRestPortEndsWithAMessage)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, 2002)) << "port 2002 is taken";
    WirePeer peer(7337);
    auto program = startProgram();
    ASSERT_TRUE(waitExit(*program));
    EXPECT_EQ(program->exitCode(), 1);
    const QString err = QString::fromUtf8(program->readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("2002"))) << err.toStdString();
}

// "quit" ends the program the test started and no process under the program's real name: a
// bystander named VornServerDemo, started first so that it comes before the program in the
// process list, lives on.
TEST(Program, QuitFromTheLoggingServerEndsIt)
{
    ASSERT_FALSE(programPath().isEmpty());
    EXPECT_NE(QFileInfo(programPath()).fileName(), QStringLiteral("VornServerDemo"));
    QTemporaryDir bystanderDir;
    ASSERT_TRUE(bystanderDir.isValid());
    const QString bystanderPath = executableCopy(QStringLiteral(VORN_IDLE_CHILD), bystanderDir.path(), QStringLiteral("VornServerDemo"));
    ASSERT_FALSE(bystanderPath.isEmpty());
    QProcess bystander;
    bystander.start(bystanderPath, {QStringLiteral("idle")});
    ASSERT_TRUE(bystander.waitForStarted());

    WirePeer peer(7337);
    ASSERT_NE(peer.port(), 0);
    auto program = startProgram();
    ASSERT_TRUE(program->waitForStarted());
    QByteArray identity;
    const QStringList texts = recordsUntil(peer, QStringLiteral("Server Started"), &identity);
    ASSERT_TRUE(texts.contains(QStringLiteral("Server Started"))) << texts.join(u'|').toStdString();
    peer.sendCommand(identity, -4, deflateZlib("quit"));
    ASSERT_TRUE(waitExit(*program));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);

    // The bystander ends by itself after 30 s (exit code 3); a kill would be a crash exit.
    bystander.waitForFinished(300);
    EXPECT_FALSE(bystander.state() == QProcess::NotRunning && bystander.exitStatus() == QProcess::CrashExit)
        << "quit ended a process named VornServerDemo that the test did not start";
    bystander.kill();
    bystander.waitForFinished(5000);
}

TEST(Program, InitCommandAnswersThroughTheGlobalLogger)
{
    WirePeer peer(7337);
    ASSERT_NE(peer.port(), 0) << "port 7337 is taken";
    auto program = startProgram();
    ASSERT_TRUE(program->waitForStarted());
    QByteArray identity;
    const QStringList texts = recordsUntil(peer, QStringLiteral("Server Started"), &identity);
    ASSERT_TRUE(texts.contains(QStringLiteral("Server Started"))) << texts.join(u'|').toStdString();

    peer.sendCommand(identity, -4, deflateZlib("INIT"));
    // The command's records, in arrival order, up to its reply.
    QStringList seen;
    bool replied = false;
    QElapsedTimer timer;
    timer.start();
    while (!replied && timer.elapsed() < 10000) {
        auto r = peer.receive(500);
        if (!r)
            continue;
        if (r->dataFormat() == -4) {
            EXPECT_EQ(inflateZlib(r->data()), "All Good");
            seen << QStringLiteral("<reply>");
            replied = true;
        } else if (r->text() == QStringLiteral("CommandIn INIT") || r->text().startsWith(QStringLiteral("!n="))) {
            // Sent through the global logger, whose class name is empty.
            EXPECT_EQ(r->logClass(), QString()) << r->text().left(40).toStdString();
            EXPECT_EQ(r->level(), 0);
            seen << r->text().left(3);
        }
    }
    EXPECT_EQ(seen, QStringList({QStringLiteral("Com"), QStringLiteral("!n="), QStringLiteral("<reply>")}));

    // A WebSocket greeting: the message loop runs, so SIGTERM ends the program in order.
    QWebSocket ws;
    QString greeting;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& text) { greeting = text; });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:5420")));
    timer.restart();
    while (greeting.isEmpty() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ws.close();
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(waitExit(*program));
    EXPECT_EQ(program->exitCode(), 0);
}

TEST(Program, TokenFileIsMadeReusedAndNeverLogged)
{
    const QString file = configHome().filePath(QStringLiteral("VornServerDemo/rest-token"));
    QFile::remove(file);
    QByteArray token;
    for (int run = 0; run < 2; ++run) {
        WirePeer peer(7337);
        ASSERT_NE(peer.port(), 0);
        auto program = startProgram({});
        ASSERT_TRUE(program->waitForStarted());
        QList<Received> records;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && (records.isEmpty() || records.back().text() != QStringLiteral("Server Started")))
            if (auto r = peer.receive(500))
                records.append(*r);
        ASSERT_FALSE(records.isEmpty());
        ASSERT_EQ(records.back().text(), QStringLiteral("Server Started"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "made at the first start";
        const QByteArray now = f.readAll().trimmed();
        EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
        if (run == 1) {
            EXPECT_EQ(now, token) << "the second start reuses it";
        }
        token = now;
        RestTestClient http(2002);
        EXPECT_EQ(http.request("GET", "/demo/FileService/GetServerDir", {}, {{"Authorization", "Bearer " + token.toStdString()}}).status, 200);
        EXPECT_EQ(http.request("GET", "/demo/FileService/GetServerDir", {}, {{"Authorization", "Bearer wrong"}}).status, 401);
        ::kill(pid_t(program->processId()), SIGTERM);
        ASSERT_TRUE(waitExit(*program));
        records.append(peer.drain());
        ASSERT_FALSE(token.isEmpty());
        for (const Received& r : records)
            EXPECT_FALSE(mentions(r, token)) << r.text().toStdString();
        EXPECT_FALSE(program->readAllStandardError().contains(token));
        EXPECT_FALSE(program->readAllStandardOutput().contains(token));
    }
}

TEST(Program, TokenFileOthersMayReadLeavesRestStopped)
{
    const QString file = configHome().filePath(QStringLiteral("VornServerDemo/rest-token"));
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("readable-by-the-group\n");
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);

    WirePeer peer(7337);
    auto program = startProgram({});
    ASSERT_TRUE(program->waitForStarted());
    const QStringList texts = recordsUntil(peer, QStringLiteral("hello"), nullptr, 20000);
    ASSERT_TRUE(texts.contains(QStringLiteral("hello")));
    // The program goes on (WebSocket, window) without the REST server.
    QElapsedTimer timer;
    timer.start();
    QByteArray err;
    while (!err.contains("may be read by others") && timer.elapsed() < 10000 && program->state() == QProcess::Running) {
        program->waitForReadyRead(200);
        err += program->readAllStandardError();
    }
    EXPECT_TRUE(err.contains(QFile::encodeName(file))) << err.toStdString();
    EXPECT_FALSE(err.contains("readable-by-the-group"));
    EXPECT_EQ(program->state(), QProcess::Running);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, 2002);
    EXPECT_FALSE(probe.waitForConnected(1000)) << "the REST server did not start";
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(waitExit(*program));
    EXPECT_EQ(program->exitCode(), 0);
    QFile::remove(file);
}

TEST(Program, ThousandIdleConnectionsUnderTheDefaultDescriptorLimit)
{
    // The program starts with a soft limit of 1,024 descriptors; it raises it and divides it, so
    // 1,000 idle REST connections and 200 WebSocket clients neither crash it nor lock others out.
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 1400)
        GTEST_SKIP() << "the hard descriptor limit is too low for the clients";
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);

    WirePeer peer(7337);
    ASSERT_NE(peer.port(), 0);
    const auto started = startProgram(kToken, [] {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = 1024;
        setrlimit(RLIMIT_NOFILE, &files);
    });
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted());
    const QStringList texts = recordsUntil(peer, QStringLiteral("Server Started"));
    ASSERT_TRUE(texts.contains(QStringLiteral("Server Started"))) << texts.join(u'|').toStdString();

    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(2002);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        idle.push_back(fd);
    }
    std::vector<std::unique_ptr<QWebSocket>> clients;
    int greeted = 0;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<QWebSocket>());
        QObject::connect(clients.back().get(), &QWebSocket::textMessageReceived, [&greeted] { ++greeted; });
        clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:5420")));
    }
    QElapsedTimer timer;
    timer.start();
    while (greeted < 200 && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    EXPECT_EQ(greeted, 200);

    // Alive and serving, with all of them still connected.
    RestTestClient http(2002);
    EXPECT_EQ(http.request("GET", "/demo/FileService/GetServerDir", {}, kAuthorized).status, 200);
    QWebSocket ws;
    QString greeting;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& text) { greeting = text; });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:5420")));
    timer.restart();
    while (greeting.isEmpty() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(greeting.contains(QStringLiteral("\"Kind\":\"mkGuid\""))) << greeting.toStdString();
    ws.close();

    for (int fd : idle)
        ::close(fd);
    clients.clear();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(waitExit(program));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// Under a file-size limit (ulimit -f, systemd's LimitFSIZE=), content past it is refused: the
// file keeps its bytes, nothing half-written stays, and the program goes on serving.
TEST(Program, ContentPastTheFileSizeLimitIsRefusedAndTheProgramLives)
{
    constexpr rlim_t kLimit = 1 << 20;
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString target = files.filePath(QStringLiteral("kept.txt"));
    const QByteArray old = "the old content";
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    WirePeer peer(7337);
    ASSERT_NE(peer.port(), 0);
    const auto started = startProgram(kToken, [] {
        rlimit size{};
        getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = kLimit;
        setrlimit(RLIMIT_FSIZE, &size);
        ::signal(SIGXFSZ, SIG_DFL); // as a shell or systemd starts it
    });
    QProcess& program = *started;
    ASSERT_TRUE(program.waitForStarted());
    const QStringList texts = recordsUntil(peer, QStringLiteral("Server Started"));
    ASSERT_TRUE(texts.contains(QStringLiteral("Server Started"))) << texts.join(u'|').toStdString();

    RestTestClient http(2002);
    const QByteArray big(qsizetype(2 * kLimit), 'n');
    const std::string upload = "/demo/FileService/Uploadfile?afile=" + QUrl::toPercentEncoding(target).toStdString();
    // The body is refused as it is received: it never fits where the server keeps it.
    const auto refused = http.request("POST", upload, big, kAuthorized);
    EXPECT_EQ(refused.status, 503) << refused.body.left(300).constData();
    const QByteArray text = "{\"afile\":\"" + target.toUtf8() + "\",\"acontent\":\"" + big + "\"}";
    const auto notWritten = RestTestClient(2002).request("POST", "/demo/FileService/CreateTextFile", text, kAuthorized);
    EXPECT_EQ(notWritten.status, 404) << notWritten.body.left(300).constData();
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old);
    kept.close();
    EXPECT_EQ(QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("kept.txt")});

    // Content within the limit is written as ever.
    const QByteArray small(qsizetype(kLimit / 2), 's');
    const auto written = RestTestClient(2002).request("POST", upload, small, kAuthorized);
    EXPECT_EQ(written.json().value(QStringLiteral("value")), QJsonValue(true)) << written.body.left(300).constData();
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll() == small);

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(waitExit(program));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}
