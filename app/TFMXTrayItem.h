#pragma once

#include "rtl/TPersistent.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

class QWidget;

namespace vorn {

// The program's icon in the desktop's notification area: shows the window's icon, brings the window
// back on a left click, offers the window's menu, and keeps the program off the taskbar.
class TFMXTrayItem : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool Visible READ Visible WRITE setvisible)
    Q_PROPERTY(QString icon READ icon WRITE SetIcon)
public:
    // Class variables: an icon to show instead of the file, and the icon file beside the executable.
    static QIcon* ficonObject;
    static QString ficonfile;

    // Throws when no icon object is set and the icon file cannot be read.
    explicit TFMXTrayItem(QWidget* owner);
    ~TFMXTrayItem() override;

    bool Visible() const;
    void setvisible(bool value);
    // The fallback menu shown on a non-left click when no pm is set.
    QMenu* m() const { return Fm; }
    void setm(QMenu* menu) { Fm = menu; }
    QMenu* pm() const { return Fpm; }
    void setpm(QMenu* menu);
    QString icon() const { return Ficon; }
    void SetIcon(const QString& fileName);

    // Keeps the owner window off the taskbar (best effort: a tool window where a tray exists).
    void HideOnTaskBar();
    // As HideOnTaskBar, then shows the owner window again.
    void ShowOnTaskBar();

    void TrayMouseDOwn(QSystemTrayIcon::ActivationReason reason);
    void TrayDblClick();
    void TrayClick();
    void mShow();
    void mQuit();

    QSystemTrayIcon* Tray = nullptr;
    QWidget* myowner = nullptr;

private:
    void bringBack();
    void setToolWindow();

    QPointer<QMenu> Fm;
    QString Ficon;
    QPointer<QMenu> Fpm;
};

// The program's tray item, made by the main window.
extern TFMXTrayItem* tray;

} // namespace vorn
