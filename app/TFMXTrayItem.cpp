/*
 * Ties one tray icon to one owner window. The constructor picks the icon and routes clicks to
 * TrayMouseDOwn(), which brings the window back or opens the fallback menu. Both taskbar methods
 * end in setToolWindow(), which sets the tool flag once and does nothing on later calls.
 */
#include "TFMXTrayItem.h"

#include "core/ExePath.h"
#include "core/VornException.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>

namespace vorn {

QIcon* TFMXTrayItem::ficonObject = nullptr;
QString TFMXTrayItem::ficonfile;
TFMXTrayItem* tray = nullptr;

namespace {

QIcon loadIcon(const QString& fileName)
{
    QIcon icon(fileName);
    // QIcon loads its file on demand, so a missing file is looked for directly as well.
    if (!QFileInfo(fileName).isFile() || icon.isNull())
        throw Exception(QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(fileName));
    return icon;
}

} // namespace

TFMXTrayItem::TFMXTrayItem(QWidget* owner)
    : TPersistent(owner)
    , myowner(owner)
{
    QIcon icon;
    if (ficonObject) {
        icon = *ficonObject;
    } else {
        if (ficonfile.isEmpty())
            ficonfile = joinPath(exeDir(), QStringLiteral("Pelm.ico"));
        icon = loadIcon(ficonfile);
    }
    // The owner window is the icon's parent and deletes it.
    Tray = new QSystemTrayIcon(icon, owner);
    connect(Tray, &QSystemTrayIcon::activated, this, &TFMXTrayItem::TrayMouseDOwn);
    Tray->show();
}

TFMXTrayItem::~TFMXTrayItem() = default;

bool TFMXTrayItem::Visible() const
{
    return myowner && myowner->isVisible();
}

void TFMXTrayItem::setvisible(bool value)
{
    if (!myowner)
        return;
    if (value) {
        myowner->show();
        ShowOnTaskBar();
    } else {
        myowner->hide();
        HideOnTaskBar();
    }
}

void TFMXTrayItem::setpm(QMenu* menu)
{
    Fpm = menu;
    Tray->setContextMenu(menu);
}

void TFMXTrayItem::SetIcon(const QString& fileName)
{
    if (fileName == Ficon)
        return;
    Ficon = fileName;
    Tray->setIcon(loadIcon(fileName));
}

void TFMXTrayItem::setToolWindow()
{
    // Without a tray the taskbar is the only way back to a hidden or minimized window.
    if (!myowner || !QSystemTrayIcon::isSystemTrayAvailable() || myowner->windowFlags().testFlag(Qt::Tool))
        return;
    // Changing a window flag hides the window, so its visibility is noted first and restored
    // after; a hidden window stays hidden.
    const bool wasVisible = myowner->isVisible();
    myowner->setWindowFlag(Qt::Tool, true); // hides the window
    if (wasVisible)
        myowner->show();
}

void TFMXTrayItem::HideOnTaskBar()
{
    setToolWindow();
}

void TFMXTrayItem::ShowOnTaskBar()
{
    // The window carries no taskbar button of its own; showing it is the caller's step.
    setToolWindow();
}

void TFMXTrayItem::bringBack()
{
    if (!myowner)
        return;
    myowner->show();
    ShowOnTaskBar();
    // Clears only the minimized bit, so a maximized window comes back maximized.
    if (myowner->isMinimized())
        myowner->setWindowState(myowner->windowState() & ~Qt::WindowMinimized);
    myowner->raise();
    myowner->activateWindow();
}

void TFMXTrayItem::TrayMouseDOwn(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) {
        bringBack();
        return;
    }
    // A menu set by setpm() is the icon's context menu and Qt opens it; popping up Fm as well
    // would show two menus.
    if (!Fpm && Fm)
        Fm->popup(QCursor::pos());
}

void TFMXTrayItem::TrayDblClick()
{
    if (Fpm && !Fpm->actions().isEmpty())
        Fpm->actions().first()->setText(QStringLiteral("Show"));
    bringBack();
}

void TFMXTrayItem::TrayClick()
{
    TrayDblClick();
}

void TFMXTrayItem::mShow()
{
    TrayDblClick();
    ShowOnTaskBar();
}

void TFMXTrayItem::mQuit()
{
    QCoreApplication::quit();
}

} // namespace vorn
