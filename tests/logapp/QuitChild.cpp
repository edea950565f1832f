// A program for the "quit" tests, run under a name of the test's choosing.
//   idle          waits
//   serve PORT    connects the global logger to 127.0.0.1:PORT, service "test", and waits
// Either way it ends by itself after 30 s with exit code 3.

#include "logging/LogTest.h"

#include <QCoreApplication>
#include <QThread>

using namespace vorn;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("serve")) {
        createostel();
        globalOstel()->Init(QStringLiteral("127.0.0.1"), QStringLiteral("test"), args.value(2).toInt());
    }
    for (int i = 0; i < 3000; ++i)
        QThread::msleep(10);
    return 3;
}
