#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class HAddApplication;
class MainWindow;

// The top-level window and the notification-area icon with its menus.
class HMainWindows : public QMainWindow
{
    Q_OBJECT
public:
    HMainWindows();

    // Puts the current interface texts on the shell's own widgets and the list's buttons.
    void applyInterfaceTexts();

    QMenu *menuSetting;
    QMenu *menuLanguage;
    QMenu *menuPortSetting;
    QAction *actionZH_CN;
    QAction *actionEN;
    QAction *actionAdd;
    QAction *actionPortCOM1;
    QAction *actionPortCOM2;
    QSystemTrayIcon *trayIcon;
    MainWindow *mainWindow;
    // The dialog opened last; it destroys itself when it is done with, and
    // the pointer then turns null.
    QPointer<HAddApplication> addApplication;

public slots:
    void trayiconActivated(QSystemTrayIcon::ActivationReason reason);
    void sltActionZH_CN();
    void sltActionEN();
    void sltAddApplication();
    void sltActionPortCOM1Setting();
    void sltActionPortCOM2Setting();
    void sltExit();

private:
    void switchPort(const QString &name);
    // The title, and below it where the display is, in the interface language.
    void updateToolTip();
};
