#include "TestSupport.h"

#include <QDir>
#include <QTcpServer>

namespace vorn::test {

uint16_t freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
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

} // namespace vorn::test
