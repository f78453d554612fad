#pragma once

#include <QMainWindow>
#include <QList>
#include <QPointer>
#include <QSystemTrayIcon>

#include "platform/autostart/autostart.h"
#include "platform/files/filelayout.h"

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
    // In the port menu, below the ports: searches all ports for the display
    // again; disabled while a search runs.
    QAction *actionSearchDisplay;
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

private slots:
    void sltStartAtLogin(bool on);

private:
    void switchPort(const QString &name);
    void showStartAtLogin();
    // The title, and below it where the display is, in the interface language.
    void updateToolTip();
    // While the list sends, the actions that would change the link or the
    // texts under the send are disabled; each send enables again only those
    // it disabled.
    void holdActionsWhileSending();
    void releaseActionsHeld();
    // While a search for the display runs, it has the link: the port
    // choices and the search itself are disabled until it ends.
    void holdActionsWhileSearching();
    void releaseActionsAfterSearch();

    // Checked while the program starts at logon; read again each time the
    // Setting menu opens, since the task or entry may change outside the program.
    QAction *actionStartAtLogin;
    // The tray menu's Exit; its text follows a language switch like the others.
    QAction *actionExit;
    // What each send under way disabled, the latest last.
    QList<QList<QAction *>> actionsHeld;
};

// This copy of the program, as the start at logon starts it. Without a
// decided layout (code run without the program's start) it is a copy elsewhere.
platform::AutostartProgram thisProgramAtLogin(const platform::FileLayout *layout);
