#include "LoggerHost.h"

#include "LogInfo.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace vorn {

QString tLogInfoHost::infoLines()
{
    tLogInfo* info = logInfo();
    // Gathering writes object JSON, which serves the main thread only; a command on the transport
    // thread takes what the last gathering left.
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        info->GetInfoIf();
    return info->SL ? info->SL->text() : QString();
}

QString tLogInfoHost::freshInfoJson()
{
    tLogInfo* info = logInfo();
    info->GetInfo();
    return info->Json;
}

bool tLogInfoHost::showMessage(const QString& text)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return false;
    QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
    return true;
}

void installLoggerHost()
{
    static tLogInfoHost host;
    tLogTest::setHost(&host);
}

} // namespace vorn
