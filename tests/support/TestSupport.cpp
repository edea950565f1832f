/*
 * Helpers that tests use to find ports, folders and file names, and to wait on asynchronous work
 * while keeping the event loop turning.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <unistd.h>

namespace vorn::test {

uint16_t freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The listener closes on return, so another process may take the port before the caller binds
    // it.
    return s.serverPort();
}

QString sourceDir()
{
    return qEnvironmentVariable("VORN_SOURCE_DIR", QStringLiteral(VORN_SOURCE_DIR_DEFAULT));
}

QString testDataDir()
{
    const QString env = qEnvironmentVariable("VORN_TESTDATA_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return QDir::cleanPath(sourceDir() + QStringLiteral("/tests/data"));
}

QString uniqueName(const QString& prefix)
{
    // Zero padding keeps the length fixed: 0xab gives 00000000000000ab.
    return prefix + QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString executableCopy(const QString& from, const QString& folder, const QString& name)
{
    const QString to = QDir(folder).filePath(name);
    // Neither call replaces an existing file, so a name already taken in the folder gives an empty
    // result.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to))
        return to;
    return {};
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // done() is tested before the clock, so success during the last pass still counts.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace vorn::test
