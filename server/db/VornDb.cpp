/*
 * Keeps the process-wide connection values and runs statements over a connection made from them. A
 * tVorndb copies the values when it is constructed, so later setters affect only components made
 * afterwards. A statement passes from nq through run to runOnce, where ensure makes the connection
 * object and query for the calling thread and open contacts the server if needed. run decides
 * whether a failure repeats a known outage, and nq logs by that. The shared values are guarded by
 * a mutex; a component's own members have no lock and rely on its one owning thread.
 */
#include "VornDb.h"

#include "MySqlClient.h"

#include "core/HostPort.h"
#include "logging/LogTest.h"

#include <QSqlError>
#include <QSqlRecord>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vorn {

namespace {

struct Values {
    std::mutex lock;
    QString username;
    QString password;
    QString server;
    QString database;
    QString driver = QStringLiteral("MySQL");
};

Values& values()
{
    static Values* v = new Values; // lives to the end of the process
    return *v;
}

// Returns a copy taken under the lock, so a setter on another thread cannot change the string
// while it is being read.
QString read(QString Values::*member)
{
    Values& v = values();
    std::lock_guard lock(v.lock);
    return v.*member;
}

void write(QString Values::*member, const QString& value)
{
    Values& v = values();
    std::lock_guard lock(v.lock);
    v.*member = value;
}

// Atomic because components may be made on several threads at once. Qt replaces a connection when
// a name is added twice, so the numbers must not repeat.
std::atomic<int> g_connectionNumber{0};

QString qtDriverName(const QString& driver)
{
    if (driver.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("QMYSQL");
    return driver;
}

QString errorText(const QSqlError& e)
{
    const QString text = e.text().trimmed();
    return text.isEmpty() ? QStringLiteral("Unknown database error") : text;
}

} // namespace

QString vorndbUsername()
{
    return read(&Values::username);
}
QString vorndbPassword()
{
    return read(&Values::password);
}
QString vorndbServer()
{
    return read(&Values::server);
}
QString vorndbDatabase()
{
    return read(&Values::database);
}
QString vorndbDriver()
{
    return read(&Values::driver);
}
void setVorndbUsername(const QString& value)
{
    write(&Values::username, value);
}
void setVorndbPassword(const QString& value)
{
    write(&Values::password, value);
}
void setVorndbServer(const QString& value)
{
    write(&Values::server, value);
}
void setVorndbDatabase(const QString& value)
{
    write(&Values::database, value);
}
void setVorndbDriver(const QString& value)
{
    write(&Values::driver, value);
}

void vorndbFromEnvironment()
{
    const struct {
        const char* name;
        void (*set)(const QString&);
    } vars[] = {{"VORN_DB_SERVER", setVorndbServer}, {"VORN_DB_USER", setVorndbUsername},
        {"VORN_DB_PASSWORD", setVorndbPassword}, {"VORN_DB_DATABASE", setVorndbDatabase}};
    // An unset variable leaves its value as it was, while one set to an empty text empties it. The
    // driver is not read from the environment.
    for (const auto& var : vars)
        if (const char* value = std::getenv(var.name))
            var.set(QString::fromLocal8Bit(value));
}

void vorndbClear()
{
    Values& v = values();
    std::lock_guard lock(v.lock);
    v.username.clear();
    v.password.clear();
    v.server.clear();
    v.database.clear();
    v.driver = QStringLiteral("MySQL");
}

tVorndb::tVorndb(TComponent* aOwner, const TNotifyEvent& onAfterCreate_)
    : TComponent(aOwner), onAfterCreate(onAfterCreate_)
{
    m_connectionName = QStringLiteral("tVorndb-%1").arg(g_connectionNumber.fetch_add(1) + 1);
    m_user = vorndbUsername();
    m_password = vorndbPassword();
    m_server = vorndbServer();
    m_database = vorndbDatabase();
    m_driver = vorndbDriver();
    // Called last, so the handler finds the name and connection values in place; no connection has
    // been made yet.
    if (onAfterCreate)
        onAfterCreate(this);
}

tVorndb::~tVorndb()
{
    closeConnection();
}

void tVorndb::closeConnection()
{
    if (!m_q && !m_c.isValid())
        return;
    // The query and then our handle must be gone before removeDatabase, since Qt warns about a
    // connection still in use and leaves its remaining queries unusable. Clearing the owner
    // afterwards lets another thread make the next connection.
    m_q.reset();
    m_c.close();
    m_c = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_owner = std::thread::id();
}

bool tVorndb::ensure(QString& error)
{
    // An existing query means the connection object was made earlier, and Qt allows its use only
    // on the thread that made it. Nothing here contacts the server; that is left to open().
    if (m_q) {
        if (m_owner != std::this_thread::get_id()) {
            error = QStringLiteral("The connection belongs to another thread");
            return false;
        }
        return true;
    }
    m_owner = std::this_thread::get_id();
    m_c = QSqlDatabase::addDatabase(qtDriverName(m_driver), m_connectionName);
    m_c.setUserName(m_user);
    m_c.setPassword(m_password);
    m_c.setDatabaseName(m_database);
    QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=10");
    if (m_server.startsWith(u'/')) {
        m_c.setHostName(QStringLiteral("localhost"));
        options += QStringLiteral(";UNIX_SOCKET=") + m_server;
    } else {
        // "host:port", "[v6]:port", or a host alone (a bare IPv6 address among them).
        const HostPort hp = parseHostPort(m_server);
        // "db:3307" sets host db and port 3307. Without a port the driver keeps its default, and
        // text that does not parse is passed on whole as the host name.
        if (hp.ok() && hp.port >= 0) {
            m_c.setHostName(hp.host);
            m_c.setPort(hp.port);
        } else {
            m_c.setHostName(hp.ok() ? hp.host : m_server);
        }
    }
    m_c.setConnectOptions(options);
    m_q = std::make_unique<QSqlQuery>(m_c);
    m_q->setForwardOnly(true);
    return true;
}

QSqlQuery* tVorndb::q()
{
    QString error;
    return ensure(error) ? m_q.get() : nullptr;
}

bool tVorndb::open(QString& error)
{
    // No server named: fail here rather than reach whatever server the client library would pick
    // by default.
    if (m_server.isEmpty()) {
        error = QStringLiteral("No database server is configured");
        return false;
    }
    if (!m_c.open()) {
        error = errorText(m_c.lastError());
        m_unreachable = isServerUnreachable(m_c.lastError());
        return false;
    }
    // Qt's driver connects with multiple statements on; a table name or query text must never
    // carry a second statement.
    if (!singleStatementsOnly(m_c, error)) {
        // Left open, the connection would pass the isOpen() test in runOnce, and the next
        // statement would run without the single-statement limit.
        m_c.close();
        return false;
    }
    // A query made before the connection opened is bound to the closed one.
    m_q = std::make_unique<QSqlQuery>(m_c);
    m_q->setForwardOnly(true);
    return true;
}

namespace {

// A statement that only reads may be run again after its connection broke.
bool onlyReads(const QString& sql)
{
    const QString head = sql.trimmed().left(8).toUpper();
    return head.startsWith(QLatin1String("SELECT")) || head.startsWith(QLatin1String("SHOW"));
}

} // namespace

int tVorndb::run(const QString& asql, QString& error)
{
    m_repeatedOutage = false;
    const int count = runOnce(asql, error);
    // With the server down for three calls, the first failure sets m_outage and is reported, and
    // the next two set m_repeatedOutage and stay silent. A success clears m_outage, so a later
    // outage is reported again. Other failures leave m_outage alone and are reported.
    if (count >= 0) {
        m_outage = false;
        return count;
    }
    if (m_unreachable) {
        // One report per outage: the failures after the first one are expected.
        m_repeatedOutage = m_outage;
        m_outage = true;
    }
    return count;
}

int tVorndb::runOnce(const QString& asql, QString& error)
{
    m_unreachable = false;
    if (!ensure(error))
        return -1;
    if (m_q->isActive())
        m_q->finish();
    if (!m_c.isOpen() && !open(error))
        return -1;
    bool ran = m_q->exec(asql);
    if (!ran && isLostConnection(m_q->lastError())) {
        // The server restarted or the connection broke: a new connection, and a statement that
        // only reads runs once more on it.
        error = errorText(m_q->lastError());
        m_unreachable = true;
        // Replacing the query drops the old result before its connection closes; open() then binds
        // another query to the new connection.
        m_q = std::make_unique<QSqlQuery>(m_c);
        m_c.close();
        if (!open(error))
            return -1;
        // The server answered again, so a statement that may not be repeated now fails as an
        // ordinary error and not as an outage.
        m_unreachable = false;
        if (!onlyReads(asql))
            return -1;
        ran = m_q->exec(asql);
    }
    if (!ran) {
        error = errorText(m_q->lastError());
        m_unreachable = isServerUnreachable(m_q->lastError());
        return -1;
    }
    if (!m_q->isSelect())
        return 0;
    // A driver that cannot tell the size answers -1, which becomes 0 here because a negative count
    // means failure to the callers.
    return m_q->size() < 0 ? 0 : m_q->size();
}

int tVorndb::nq(const QString& asql)
{
    QString error;
    const int count = run(asql, error);
    if (count < 0 && !m_repeatedOutage)
        ostel(this)->error(QStringLiteral("ERROR ") + asql, error, vornError);
    return count;
}

} // namespace vorn
