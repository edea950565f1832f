// A table reader over a table of 100,000 rows and 10 columns, against the same SELECT read by hand
// through QSqlQuery: rows per second for a first pass and a repeat pass, with and without JSON, and
// the reader's resident memory. Starts a private MariaDB server with scripts/test-mariadb and
// stops it at the end.

#include "server/db/TableReader.h"
#include "server/db/VornDb.h"

#include "core/ClassRegistry.h"
#include "logging/LogLink.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace vorn;
using Clock = std::chrono::steady_clock;

namespace {

// Has to match the sequence in the INSERT below: the row check and the rows per second are worked
// out from this number, not from the table.
constexpr int kRows = 100000;
constexpr int kRepeats = 5;

// Splits each line at its first '=', so a value may hold further ones. Lines without '=' or with
// nothing before it are skipped, a repeated key keeps its last value, and a file that can't be
// opened gives an empty hash.
QHash<QString, QString> readEnv(const QString& path)
{
    QHash<QString, QString> out;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                out.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
        }
    return out;
}

// Blocks until the script ends, for five minutes at most. A script that doesn't start, runs out of
// time, crashes or exits with a code other than 0 gives false.
bool serverScript(const QString& command, const QString& envFile)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(VORN_SOURCE_DIR "/scripts/test-mariadb"), {command, envFile});
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Resident memory of the process in bytes.
qint64 rss()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The kernel gives the figure in kB: "VmRSS:  2048 kB" is cut to "2048 kB", then to 2048, and
    // returned as 2097152 bytes.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// Heap bytes in use.
qint64 heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    // Large blocks are mapped on their own and not counted in uordblks, so hblkhd is added.
    return qint64(m.uordblks + m.hblkhd);
}

// Best time of kRepeats runs in seconds.
double best(const std::function<void()>& prepare, const std::function<void()>& run)
{
    // prepare runs before the clock starts, so making or freeing what a run needs stays out of the
    // time. The shortest run counts, as the one least disturbed by other work.
    double bestSeconds = 1e100;
    for (int i = 0; i < kRepeats; ++i) {
        prepare();
        const auto t0 = Clock::now();
        run();
        bestSeconds = std::min(bestSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return bestSeconds;
}

// Owned by the caller, so the rows outlive handLoop and freeing them isn't part of its time.
struct HandRows {
    QHash<QString, QStringList> rows;
    std::vector<std::unique_ptr<TJSONObject>> objects;
};

// The hand-written loop: every value of every record as text, kept per row (and as a JSON object).
void handLoop(QSqlDatabase& db, const QString& statement, bool json, HandRows& out)
{
    QSqlQuery q(db);
    // Has to be set before exec. The rows are read once from first to last, so the driver needn't
    // keep the ones already passed.
    q.setForwardOnly(true);
    if (!q.exec(statement)) {
        std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        std::exit(1);
    }
    const QSqlRecord record = q.record();
    const int columns = record.count();
    QStringList names;
    for (int i = 0; i < columns; ++i)
        names.append(record.fieldName(i));
    QHash<QString, QStringList>& rows = out.rows;
    std::vector<std::unique_ptr<TJSONObject>>& objects = out.objects;
    int n = 0;
    while (q.next()) {
        QStringList values;
        values.reserve(columns);
        std::unique_ptr<TJSONObject> object = json ? std::make_unique<TJSONObject>() : nullptr;
        for (int i = 0; i < columns; ++i) {
            const QString text = q.value(i).toString();
            values.append(text);
            if (object)
                object->AddPair(names.at(i), text);
        }
        // The key is a running number from "0", not the id column, so each record gets an entry of
        // its own.
        rows.insert(QString::number(n++), values);
        if (object)
            objects.push_back(std::move(object));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    VornLog::SetLogLevel(TvlLogLevel::Error);
    QTemporaryDir tmp;
    const QString envFile = tmp.filePath(QStringLiteral("mariadb.env"));
    if (!serverScript(QStringLiteral("start"), envFile)) {
        std::fprintf(stderr, "the MariaDB server did not start\n");
        return 1;
    }
    int status = 0;
    {
        // This block ends the life of db and setup before removeDatabase, which needs the
        // connection to be out of use.
        const auto env = readEnv(envFile);
        const QString server = env.value("VORN_DB_HOST") + u':' + env.value("VORN_DB_PORT");
        setVorndbServer(server);
        setVorndbUsername(env.value("VORN_DB_USER"));
        setVorndbPassword(env.value("VORN_DB_PASSWORD"));
        setVorndbDatabase(env.value("VORN_DB_DATABASE"));

        // A connection of its own for the table's setup and the hand-written loop; the settings
        // above are the reader's way to the same server.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("bench"));
        db.setHostName(env.value("VORN_DB_HOST"));
        db.setPort(env.value("VORN_DB_PORT").toInt());
        db.setUserName(env.value("VORN_DB_USER"));
        db.setPassword(env.value("VORN_DB_PASSWORD"));
        db.setDatabaseName(env.value("VORN_DB_DATABASE"));
        if (!db.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
            // This return skips the stop at the end of main, so the server is stopped here.
            serverScript(QStringLiteral("stop"), envFile);
            return 1;
        }
        QSqlQuery setup(db);
        // Row 1001 gets b = 1001 * 1000003, f = 2020-01-02 (1001 % 1000 is one day) and h = 1. The
        // last b is 100000300000, too large for an INT. The rows come from MariaDB's built-in
        // sequence table.
        for (const char* s : {"CREATE TABLE bench_rows (id INT AUTO_INCREMENT PRIMARY KEY, a INT, b BIGINT, c DOUBLE,"
                              " d VARCHAR(20), e VARCHAR(40), f DATE, g DATETIME, h TINYINT(1), i TEXT)",
                 "INSERT INTO bench_rows (a, b, c, d, e, f, g, h, i) SELECT seq, seq * 1000003, seq / 7,"
                 " CONCAT('name ', seq), CONCAT('a somewhat longer text ', seq), DATE_ADD('2020-01-01', INTERVAL"
                 " seq % 1000 DAY), DATE_ADD('2020-01-01 00:00:00', INTERVAL seq SECOND), seq % 2,"
                 " CONCAT('memo ', seq) FROM seq_1_to_100000"}) {
            if (!setup.exec(QString::fromLatin1(s))) {
                std::fprintf(stderr, "%s\n", qPrintable(setup.lastError().text()));
                status = 1;
            }
        }
        const QString statement = QStringLiteral("SELECT * FROM bench_rows");

        std::printf("table of %d rows, 10 columns; best of %d runs\n\n", kRows, kRepeats);
        // Memory held by a reader's rows, for half the table and the whole table: the heap in use
        // and the resident size the process gains.
        std::printf("%-34s %10s %10s %10s\n", "memory of a reader's rows", "heap MiB", "bytes/row", "RSS MiB");
        for (bool json : {false, true}) {
            // Two sizes show whether the bytes per row hold steady as the table grows.
            for (int rows : {kRows / 2, kRows}) {
                const qint64 heapBefore = heapInUse();
                const qint64 rssBefore = rss();
                auto* reader = vorn::create<tTableReader>(true);
                reader->settn(QStringLiteral("bench_rows"));
                reader->setdoJson(json);
                reader->setQuery(QStringLiteral("WHERE id <= %1").arg(rows));
                reader->Work();
                // Closed before the second reading, so that memory released with the connection
                // isn't counted as the rows'.
                reader->myDB()->closeConnection();
                const qint64 heap = heapInUse() - heapBefore;
                // Can come out smaller than the heap's gain when the allocator reuses pages the
                // process already holds from an earlier case.
                const qint64 resident = rss() - rssBefore;
                std::printf("%6d rows, %-22s %10.1f %10.0f %10.1f\n", rows, json ? "with doJson" : "without doJson",
                    heap / 1048576.0, double(heap) / rows, resident / 1048576.0);
                delete reader;
            }
        }
        std::printf("\n");

        std::printf("%-34s %12s %12s %8s\n", "", "rows/s", "hand rows/s", "ratio");
        for (bool json : {false, true}) {
            HandRows kept;
            // Emptying kept in the prepare step frees the previous run's rows off the clock and
            // gives each run an empty hash to fill.
            const double hand = best([&] { kept = HandRows(); }, [&] { handLoop(db, statement, json, kept); });
            kept = HandRows();
            std::unique_ptr<tTableReader> reader;
            // Gives each first-pass run a new reader, and destroys the one before it, outside the
            // timed part.
            auto fresh = [&] {
                reader.reset(vorn::create<tTableReader>(true));
                reader->settn(QStringLiteral("bench_rows"));
                reader->setdoJson(json);
                reader->setkf(QStringLiteral("id"));
            };
            const double first = best(fresh, [&] { reader->Work(); });
            // Looks at the reader of the last run. A wrong count makes the exit code 1, but the
            // figures are still printed.
            if (reader->LastCount() != kRows) {
                std::fprintf(stderr, "the reader holds %d rows\n", reader->LastCount());
                status = 1;
            }
            // Nothing is prepared here: the five runs call Work again on the reader left by the
            // last first pass, which already holds its rows.
            const double repeat = best([] {}, [&] { reader->Work(); });
            const char* kind = json ? "with doJson" : "without doJson";
            // The ratio compares times, so above 1 the reader is slower: 0.5 s against 0.4 s by
            // hand prints 200000 and 250000 rows/s and 1.25.
            std::printf("first pass, %-22s %12.0f %12.0f %8.2f\n", kind, kRows / first, kRows / hand, first / hand);
            std::printf("repeat pass, %-21s %12.0f %12.0f %8.2f\n", kind, kRows / repeat, kRows / hand, repeat / hand);
            reader.reset();
        }

        std::printf("\n(ratio: reader time / hand-written loop time; the hand loop keeps every value as text, "
                    "and with doJson builds one JSON object per row)\n");
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    // Also reached after a failed setup statement or a wrong row count, which set status and carry
    // on, so the server is stopped in those cases too.
    if (!serverScript(QStringLiteral("stop"), envFile))
        status = 1;
    return status;
}
