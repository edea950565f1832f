// tLogTest's side of the link: connecting, the information text, the server's command hook and
// the after-send notification.

#include "LogTest.h"

#include "LogLink.h"
#include "ProcessTerminator.h"

#include "core/ClassRegistry.h"
#include "core/ExePath.h"
#include "core/FloatText.h"
#include "core/FormatSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vorn {

namespace {

std::atomic<tLogTestHost*> g_host{nullptr};

// The logger whose handlers the facade tells after each record.
std::atomic<tLogTest*> g_sentLogger{nullptr};
std::atomic<uint64_t> g_sentHandlerFailures{0};
std::atomic<uint64_t> g_sentReportFailures{0};
// Set while this thread tells the handlers, so that a record they cause tells nobody again.
thread_local bool t_inSent = false;

const QString kCRLF = QStringLiteral("\r\n");

// Levels other than these three give an empty text, and gSent passes that on to the handlers.
QString levelText(TvlLogLevel level)
{
    switch (level) {
    case TvlLogLevel::Info:
        return QStringLiteral("Info");
    case TvlLogLevel::Warning:
        return QStringLiteral("Warning");
    case TvlLogLevel::Error:
        return QStringLiteral("Error");
    default:
        return QString();
    }
}

// The executable's file name, without folder.
QString exeFileName()
{
    QString path = exeFilePath();
    // Linux adds this 10-character suffix to the path of a running executable whose file was
    // removed or replaced. "/opt/demo (deleted)" becomes "demo"; with the suffix left on, the quit
    // command would look for a wrong process name.
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    return QFileInfo(path).fileName();
}

// The machine's id, the device's unique id here.
QString machineId()
{
    QFile f(QStringLiteral("/etc/machine-id"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readLine(64).trimmed());
}

} // namespace

QString osComputerName()
{
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buf);
}

QString osUserName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // Return code 0 with a null result means that the user id has no entry. pw_name points into
    // buf, so the text is copied before buf goes.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_name)
        return {};
    return QString::fromLocal8Bit(result->pw_name);
}

// The facade's handler holds a plain pointer to this logger, so it has to be taken out before the
// logger is destroyed. Only the logger that registered last takes it out, so a handler set by
// another one stays in place.
void tLogTest::releaseHooks()
{
    tLogTest* self = this;
    if (g_sentLogger.compare_exchange_strong(self, nullptr))
        VornLog::setOnSend({});
}

void tLogTest::setHost(tLogTestHost* host)
{
    // Pairs with the acquire load in host(), so a thread that sees the pointer also sees the host
    // as it was set up before this call.
    g_host.store(host, std::memory_order_release);
}

tLogTestHost* tLogTest::host()
{
    return g_host.load(std::memory_order_acquire);
}

uint64_t tLogTest::sentHandlerFailures()
{
    return g_sentHandlerFailures.load(std::memory_order_relaxed);
}

uint64_t tLogTest::sentReportFailures()
{
    return g_sentReportFailures.load(std::memory_order_relaxed);
}

void tLogTest::Init(const QString& aserver, const QString& aservice, int aport)
{
    const QString endpoint = QStringLiteral("tcp://") + aserver + u':' + QString::number(aport);
    VornLog::Connect(endpoint, aservice);
    setLogURI(endpoint);
    setServer(aserver);
    setService(aservice);
    // Lowers the threshold from the facade's default, Warning. The "connected" record sent by
    // Connect does not depend on it, as the core Send checks no level.
    VornLog::SetLogLevel(TvlLogLevel::Info);
    setEnabled(true);
    Send(QVariant(InfoStr()), vornNormal);
    if (TMsgWatch* watch = msgWatch())
        watch->setConnected(TDateTime(fromQDateTime(QDateTime::currentDateTime())));
}

void tLogTest::disConnect()
{
    VornLog::Disconnect();
    {
        std::lock_guard lock(m_lock);
        // Forgets a text given by setInfoStr too, so the next InfoStr builds it again from the
        // computer, the user and the host.
        m_infoStr.clear();
    }
    setEnabled(false);
}

// Uses the text from setInfoStr if there is one. Otherwise it builds the text on each call and
// does not keep it in m_infoStr, so the host's lines are asked for anew. For computer "pc1" and
// user "ann" it starts with the lines "!n=pc1 (ann)", "cpu=pc1" and "user=ann".
QString tLogTest::InfoStr()
{
    QString text;
    {
        std::lock_guard lock(m_lock);
        text = m_infoStr;
    }
    if (text.isEmpty()) {
        const QString computer = osComputerName();
        const QString user = osUserName();
        text = QStringLiteral("!n=") + computer + QStringLiteral(" (") + user + u')' + kCRLF + QStringLiteral("cpu=")
            + computer + kCRLF + QStringLiteral("user=") + user + kCRLF + QStringLiteral("exe=") + exeFilePath()
            + kCRLF;
        // m_lock is already free here, so the host may call methods of this logger that take it.
        if (tLogTestHost* h = host())
            text += h->infoLines();
    }
    setLoggerInfoStr(text);
    return text;
}

void tLogTest::setInfoStr(const QString& text)
{
    std::lock_guard lock(m_lock);
    m_infoStr = text;
}

void tLogTest::NewInfo()
{
    try {
        tLogTestHost* h = host();
        Send(QVariant(h ? h->freshInfoJson() : QString()), vornNormal);
    } catch (const std::exception& e) {
        error(QVariant(exceptionMessage(e)), vornError);
    }
}

void tLogTest::AfterLoggerCreate(QObject* sender, TvlLinkLogger* logger)
{
    Q_UNUSED(sender);
    // The lambda keeps a plain pointer to this logger, which must live as long as the transport
    // can still call it.
    if (logger)
        logger->setOnPelmCmd([this](TvlLinkLogger* s, const QString& acmd, QString& r) { pelmCmdIn(s, acmd, r); });
}

// Logs each command as it came, then compares it in lower case, so "QUIT" works like "quit".
// Commands other than quit and init are only logged, and r is left as it was.
void tLogTest::pelmCmdIn(TvlLinkLogger* sender, const QString& acmd, QString& r)
{
    Q_UNUSED(sender);
    Q_UNUSED(r);
    Send(QVariant(QStringLiteral("CommandIn ") + acmd), vornNormal);
    const QString command = acmd.toLower();
    if (command == QLatin1String("quit")) {
        const QString name = exeFileName();
        // Sent first, since the process may be gone after TerminateByName.
        Send(QVariant(QStringLiteral("Killing ") + name), vornNormal);
        processTerminator()->TerminateByName(name);
    } else if (command == QLatin1String("init")) {
        Send(QVariant(InfoStr()), vornNormal);
    }
}

tLogTest::tLogTestSend tLogTest::onLogSent() const
{
    std::lock_guard lock(m_lock);
    return m_onLogSent ? *m_onLogSent : tLogTestSend();
}

// The facade has room for one handler, so the logger that registers last gets the records. Both
// setters install the same call to gSent, so setting one handler leaves the other working. An
// empty handler is stored as null and skipped.
void tLogTest::setonLogSent(tLogTestSend handler)
{
    {
        std::lock_guard lock(m_lock);
        m_onLogSent = handler ? std::make_shared<const tLogTestSend>(std::move(handler)) : nullptr;
    }
    g_sentLogger.store(this, std::memory_order_release);
    VornLog::setOnSend([this](const QString& AMsg, TvlLogLevel ALevel, const QString& AService, int ADataFormat,
                           const QByteArray& AData) { gSent(AMsg, ALevel, AService, ADataFormat, AData); });
}

tLogTest::tLogTestSendSimples tLogTest::onLogSentSimples() const
{
    std::lock_guard lock(m_lock);
    return m_onLogSentSimples ? *m_onLogSentSimples : tLogTestSendSimples();
}

void tLogTest::setonLogSentSimples(tLogTestSendSimples handler)
{
    {
        std::lock_guard lock(m_lock);
        m_onLogSentSimples = handler ? std::make_shared<const tLogTestSendSimples>(std::move(handler)) : nullptr;
    }
    g_sentLogger.store(this, std::memory_order_release);
    VornLog::setOnSend([this](const QString& AMsg, TvlLogLevel ALevel, const QString& AService, int ADataFormat,
                           const QByteArray& AData) { gSent(AMsg, ALevel, AService, ADataFormat, AData); });
}

void tLogTest::gSent(
    const QString& AMsg, TvlLogLevel ALevel, const QString& AService, int ADataFormat, const QByteArray& AData)
{
    // A handler that logs comes back here through VornLog::Send; without this return it would call
    // itself without end. The flag is per thread, so records of other threads are still told.
    if (t_inSent)
        return;
    t_inSent = true;
    // Clears the flag on every way out. It goes out of scope after the catch blocks, so the error
    // report below is sent with the flag still set.
    struct Leave {
        ~Leave() { t_inSent = false; }
    } leave;
    std::shared_ptr<const tLogTestSend> sent;
    std::shared_ptr<const tLogTestSendSimples> simples;
    {
        // Takes shared copies, so the handlers run without m_lock and stay alive even if another
        // thread replaces them meanwhile.
        std::lock_guard lock(m_lock);
        sent = m_onLogSent;
        simples = m_onLogSentSimples;
    }
    try {
        const QString level = levelText(ALevel);
        // If this handler throws, the simple one is not told of this record.
        if (sent)
            (*sent)(AMsg, level, AService, ADataFormat, AData);
        if (simples)
            (*simples)(AMsg, level);
    } catch (...) {
        g_sentHandlerFailures.fetch_add(1, std::memory_order_relaxed);
        QString message = QStringLiteral("unknown exception");
        try {
            // Throws the caught exception again to get at its message; one that is no
            // std::exception keeps "unknown exception".
            throw;
        } catch (const std::exception& e) {
            message = exceptionMessage(e);
        } catch (...) {
        }
        try {
            ostelCFG(QStringLiteral("tLogTest"))->error(QStringLiteral("gsent"), QVariant(message), vornError);
        } catch (...) {
            g_sentReportFailures.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void tLogTest::W(const QString& aname, const QString& aval)
{
    std::lock_guard lock(m_lock);
    // The lock spans search and change, so the index stays right. W("x", 5) adds "x=5", and a
    // later W("x", 7) turns that line into "x=7".
    const qsizetype i = m_watches->indexOfName(aname);
    const QString line = aname + u'=' + aval;
    if (i < 0)
        m_watches->add(line);
    else
        m_watches->set(i, line);
}

void tLogTest::W(const QString& aname, bool aval)
{
    W(aname, aval ? QStringLiteral("True") : QStringLiteral("False"));
}

void tLogTest::W(const QString& aname, int aval)
{
    W(aname, QString::number(aval));
}

void tLogTest::W(const QString& aname, double aval)
{
    W(aname, floatToText(aval));
}

void tLogTest::EH(QObject* sender, const std::exception& E)
{
    if (!Enabled())
        return;
    QString text = exceptionMessage(E);
    if (sender)
        text += u'(' + vornClassName(sender) + u')';
    Send(QVariant(QStringLiteral("UNHANDLED EXCEPTION ") + text), vornNormal);
}

void tLogTest::RunClient()
{
    const QString beside = joinPath(exeDir(), QStringLiteral("ostel.exe"));
    const QString fixed = QStringLiteral("/ostel/ostel.exe");
    if (QFileInfo::exists(beside) || QFileInfo::exists(fixed))
        return;
    const QString message = QStringLiteral("Cannot find client");
    tLogTestHost* h = host();
    // The record is the fallback when there is no host or its showMessage returns false.
    if (!h || !h->showMessage(message))
        Send(QVariant(message), vornNormal);
}

QString tLogTest::GetDeviceInfo()
{
    const QString package = QFileInfo(exeFileName()).completeBaseName();
    const QString version = QCoreApplication::applicationVersion();
    // The call with several arguments fills all places in one pass, so a "%1" inside a value stays
    // as it is.
    const QString device
        = QStringLiteral("%1 Version: %2, Device: %3 (%4)").arg(package, version, osComputerName(), machineId());
    return QStringLiteral("Ver: ") + AppVer() + u' ' + osUserName() + u' ' + device;
}

void tLogTest::SendDeviceInfo()
{
    if (Enabled())
        Send(QVariant(GetDeviceInfo()), vornNormal);
}

bool tLogTest::isMine(const QObject* aObject) const
{
    const tLogClassCFG* record = MyCFG();
    return record && aObject && vornClassName(aObject).toLower() == record->OwnerClassLC();
}

QString tLogTest::cpu() const
{
    return osComputerName().toUpper();
}

bool tLogTest::isDev() const
{
    const QString name = cpu();
    std::lock_guard lock(m_lock);
    return m_dev && m_dev->indexOf(name) >= 0;
}

} // namespace vorn
