#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#ifdef VORN_TEST_GUI
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

// A test program may define it to set the process up before the application object is made
// (the program's own event dispatcher, say).
__attribute__((weak)) void vornBeforeTestApplication();
// Points the process's log records at an endpoint of its own (OwnLogServerMain.cpp), where linked.
__attribute__((weak)) void vornTestLogServer();

int main(int argc, char** argv)
{
    // Tests never depend on the caller's locale or display.
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANG", "C.UTF-8", 1);
    setlocale(LC_ALL, "C.UTF-8");
#ifdef VORN_TEST_GUI
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    if (vornBeforeTestApplication)
        vornBeforeTestApplication();
    App app(argc, argv);
    if (vornTestLogServer)
        vornTestLogServer();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
