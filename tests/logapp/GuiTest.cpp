// In a widget application (Qt's offscreen platform): its displays, and the loggers' message box.

#include "logapp/LogInfo.h"
#include "logapp/LoggerHost.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace vorn;

// displays() must keep the order of QGuiApplication::screens(), because entry i is compared with
// screen i.
TEST(Displays, TheApplicationsScreensWithThePrimaryOneMarked)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_FALSE(screens.isEmpty());
    // A fatal check, since the primary screen is dereferenced further down.
    ASSERT_NE(primary, nullptr);
    const QList<TDisplayInfo> list = displays();
    ASSERT_EQ(list.size(), screens.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].Primary, screens[i] == primary) << i;
        EXPECT_EQ(list[i].Width, float(screens[i]->geometry().width())) << i;
        EXPECT_EQ(list[i].Height, float(screens[i]->geometry().height())) << i;
        EXPECT_EQ(list[i].Scale, float(screens[i]->devicePixelRatio())) << i;
    }

    // The description reads them unless told otherwise.
    tLogInfo info;
    const QRect g = primary->geometry();
    ASSERT_GT(g.width(), 0);
    EXPECT_EQ(info.GetDeviceScreenCount(), int(screens.size()));
    EXPECT_EQ(info.GetDeviceScreenSize(), QStringLiteral("%1x%2").arg(g.width()).arg(g.height()));
    EXPECT_EQ(info.GetDeviceWidth(), g.width());
}

TEST(LoggerHost, AMessageBoxOnTheMainThreadOnly)
{
    tLogInfoHost host;
    bool fromWorker = true;
    // fromWorker starts as true, so the test passes only if the call itself returns false. The
    // join puts the worker's write before the read below.
    std::thread worker([&] { fromWorker = host.showMessage(QStringLiteral("from a worker")); });
    worker.join();
    EXPECT_FALSE(fromWorker);

    QString shown;
    // showMessage returns only after the box is closed, so the closing has to be queued
    // beforehand. The zero timer fires inside the box's own event loop, reads the text and
    // accepts. Without it the call would wait for a user.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    EXPECT_TRUE(host.showMessage(QStringLiteral("hello")));
    EXPECT_EQ(shown, QStringLiteral("hello"));
}
