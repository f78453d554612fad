#include "HMainWindows.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QActionGroup>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <cstdlib>

#include "catalogue/dialog/HAddApplication.h"
#include "link/opscom.h"
#include "listwindow/MainWindow.h"
#include "messages/linkwatch.h"
#include "ui/catalogs.h"
#include "ui/interfacetexts.h"
#include "ui/workarea.h"
#include "app/version/version.h"

namespace {

const char *const kTrayImage = ":/ima/img/tray.png";
const char *const kPortCOM1 = "COM1";
const char *const kPortCOM2 = "COM2";

QString linkStateLine(const LinkStatus &status)
{
    switch (status.state) {
    case LinkStatus::State::Found: return textDisplayOnPort.arg(status.port);
    case LinkStatus::State::Opened: return textPortOpen.arg(status.port);
    case LinkStatus::State::Lost: return textConnectionLost.arg(status.port);
    case LinkStatus::State::Searching: return textSearchingForDisplay;
    case LinkStatus::State::NoDisplay: break;
    }
    return textNoDisplayFound;
}

}  // namespace

HMainWindows::HMainWindows()
    : QMainWindow(nullptr)
{
    setWindowFlags(Qt::Tool);

    actionZH_CN = new QAction(textChinese, this);
    actionEN = new QAction(textEnglish, this);
    actionAdd = new QAction(textAdd, this);
    actionPortCOM1 = new QAction(QString::fromLatin1(kPortCOM1), this);
    actionPortCOM1->setCheckable(true);
    actionPortCOM2 = new QAction(QString::fromLatin1(kPortCOM2), this);
    actionPortCOM2->setCheckable(true);
    actionSearchDisplay = new QAction(textSearchForDisplay, this);
    actionSearchDisplay->setObjectName(QStringLiteral("actionSearchDisplay"));
    actionStartAtLogin = new QAction(textStartAtLogin, this);
    actionStartAtLogin->setObjectName(QStringLiteral("actionStartAtLogin"));
    actionStartAtLogin->setCheckable(true);

    menuLanguage = new QMenu(textLanguage);
    menuLanguage->addAction(actionZH_CN);
    menuLanguage->addAction(actionEN);

    auto *portGroup = new QActionGroup(this);  // exclusive: one check mark at most

    menuPortSetting = new QMenu(textPortSetting);
    menuPortSetting->addAction(actionPortCOM1);
    menuPortSetting->addAction(actionPortCOM2);
    menuPortSetting->addSeparator();
    menuPortSetting->addAction(actionSearchDisplay);
    portGroup->addAction(actionPortCOM2);
    portGroup->addAction(actionPortCOM1);

    menuSetting = new QMenu(textSetting);
    menuSetting->addAction(actionAdd);
    // The language and port choices sit beside Add, and again in the tray menu.
    menuSetting->addMenu(menuLanguage);
    menuSetting->addMenu(menuPortSetting);
    menuSetting->addAction(actionStartAtLogin);
    connect(menuSetting, &QMenu::aboutToShow, this, &HMainWindows::showStartAtLogin);

    // Builds the list, opens the settings, brings up the link and starts the
    // listener; may wait on a "port open failed" notice before it returns.
    mainWindow = new MainWindow(nullptr);

    menuBar()->addMenu(menuSetting);
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);
    // The window is always as large as the list window and the menu bar need:
    // laid out again when its fonts or its screen's scale change, it follows.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setCentralWidget(mainWindow);
    setWindowTitle(textTitle + QString::fromLatin1(kVersionText));
    // Inside the work area at every scale; on a screen too low for the whole
    // list window below the menu bar, the list gives up height.
    keepInsideWorkArea(this, [this](int maxHeight) {
        layout()->activate();
        mainWindow->fitIntoHeight(maxHeight - (height() - mainWindow->height()));
    });

    QIcon trayImage(QString::fromLatin1(kTrayImage));
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(trayImage);
    updateToolTip();
    connect(mainWindow, &MainWindow::linkStatusChanged, this, &HMainWindows::updateToolTip);
    trayIcon->setVisible(true);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &HMainWindows::trayiconActivated);

    actionExit = new QAction(textExit, this);
    connect(actionExit, &QAction::triggered, this, &HMainWindows::sltExit);

    auto *trayMenu = new QMenu(this);
    trayMenu->addMenu(menuLanguage);
    trayMenu->addMenu(menuPortSetting);
    trayMenu->addSeparator();
    trayMenu->addAction(actionExit);
    trayIcon->setContextMenu(trayMenu);
    // Without a notification area the tray menu cannot be opened, and a window
    // hidden by a send could never be told to end: Exit goes into the window's
    // own menu as well.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        menuSetting->addSeparator();
        menuSetting->addAction(actionExit);
    }

    connect(actionZH_CN, &QAction::triggered, this, &HMainWindows::sltActionZH_CN);
    connect(actionEN, &QAction::triggered, this, &HMainWindows::sltActionEN);
    connect(actionAdd, &QAction::triggered, this, &HMainWindows::sltAddApplication);
    connect(actionPortCOM1, &QAction::triggered, this, &HMainWindows::sltActionPortCOM1Setting);
    connect(actionPortCOM2, &QAction::triggered, this, &HMainWindows::sltActionPortCOM2Setting);
    connect(actionStartAtLogin, &QAction::triggered, this, &HMainWindows::sltStartAtLogin);
    // In the middle of a send a port choice would close and reopen the link
    // between two names, and a language switch would rebuild the texts the
    // send shows: both wait until its names are saved.
    connect(mainWindow, &MainWindow::sendingStarted, this, &HMainWindows::holdActionsWhileSending);
    connect(mainWindow, &MainWindow::sendingEnded, this, &HMainWindows::releaseActionsHeld);
    connect(actionSearchDisplay, &QAction::triggered, mainWindow, &MainWindow::searchForDisplay);
    connect(mainWindow, &MainWindow::searchStarted, this, &HMainWindows::holdActionsWhileSearching);
    connect(mainWindow, &MainWindow::searchEnded, this, &HMainWindows::releaseActionsAfterSearch);
    // The probe of a port that appeared may already run.
    if (mainWindow->isSearchingForDisplay())
        holdActionsWhileSearching();

    // Exact, case-sensitive: anything else in the file means no choice yet.
    const QString savedPort = mainWindow->portName();
    if (savedPort == QLatin1String(kPortCOM1))
        actionPortCOM1->setChecked(true);
    else if (savedPort == QLatin1String(kPortCOM2))
        actionPortCOM2->setChecked(true);

    addApplication = nullptr;
}

void HMainWindows::applyInterfaceTexts()
{
    mainWindow->btnCancel->setText(textCancel);
    mainWindow->btnOK->setText(textOK);
    actionAdd->setText(textAdd);
    actionZH_CN->setText(textChinese);
    actionEN->setText(textEnglish);
    menuLanguage->setTitle(textLanguage);
    menuSetting->setTitle(textSetting);
    menuPortSetting->setTitle(textPortSetting);
    actionSearchDisplay->setText(textSearchForDisplay);
    actionStartAtLogin->setText(textStartAtLogin);
    actionExit->setText(textExit);
    mainWindow->applyAccessibleTexts();
    updateToolTip();
    // The version text is not put back after a switch.
    setWindowTitle(textTitle);
}

void HMainWindows::updateToolTip()
{
    trayIcon->setToolTip(textTitle + QLatin1Char('\n') + linkStateLine(mainWindow->linkStatus()));
}

void HMainWindows::holdActionsWhileSending()
{
    QList<QAction *> held;
    for (QAction *action : {actionZH_CN, actionEN, actionPortCOM1, actionPortCOM2, actionSearchDisplay}) {
        if (action->isEnabled()) {
            action->setEnabled(false);
            held.append(action);
        }
    }
    actionsHeld.append(held);
}

void HMainWindows::releaseActionsHeld()
{
    if (actionsHeld.isEmpty())
        return;
    for (QAction *action : actionsHeld.takeLast())
        action->setEnabled(true);
}

// A send waits for a search before it holds its actions, and no search
// starts while a send runs: the two holds never overlap.
void HMainWindows::holdActionsWhileSearching()
{
    for (QAction *action : {actionPortCOM1, actionPortCOM2, actionSearchDisplay})
        action->setEnabled(false);
}

void HMainWindows::releaseActionsAfterSearch()
{
    for (QAction *action : {actionPortCOM1, actionPortCOM2, actionSearchDisplay})
        action->setEnabled(true);
}

void HMainWindows::trayiconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        setVisible(true);
        showNormal();
        activateWindow();
    }
}

// A switch installs its catalogs only for as long as the texts are rebuilt: the
// translators uninstall themselves when they go out of scope, so the toolkit's
// own dialogs keep the language chosen at start.
void HMainWindows::sltActionZH_CN()
{
    {
        InterfaceCatalogs catalogs(InterfaceLanguage::Chinese);
        buildInterfaceTexts();
        applyInterfaceTexts();
    }
    mainWindow->saveLanguageCode(QStringLiteral("cn"));
}

void HMainWindows::sltActionEN()
{
    {
        InterfaceCatalogs catalogs(InterfaceLanguage::English);
        buildInterfaceTexts();
        applyInterfaceTexts();
    }
    mainWindow->saveLanguageCode(QStringLiteral("en"));
}

void HMainWindows::sltAddApplication()
{
    // Each trigger opens one more dialog; earlier ones stay open.
    addApplication = new HAddApplication(this);
    connect(addApplication, &HAddApplication::programChosen, mainWindow, &MainWindow::addSavedApp);
    addApplication->show();
}

void HMainWindows::sltActionPortCOM1Setting()
{
    switchPort(QString::fromLatin1(kPortCOM1));
}

void HMainWindows::sltActionPortCOM2Setting()
{
    switchPort(QString::fromLatin1(kPortCOM2));
}

// The toolkit has already moved the check mark; the choice is saved whether
// or not the port opens.
void HMainWindows::switchPort(const QString &name)
{
    mainWindow->opscom->Close();
    mainWindow->reopenPort(name);
    mainWindow->savePortName(name);
}

void HMainWindows::showStartAtLogin()
{
    const platform::AutostartState state = platform::autostartState(thisProgramAtLogin(platform::fileLayout()));
    if (!state.known)
        qWarning().noquote() << "Start at login unknown:" << QString::fromStdString(state.problem);
    actionStartAtLogin->setChecked(state.on);
}

// The toolkit has already moved the check mark; it then shows what the
// system did, which differs from the choice only when the change failed.
void HMainWindows::sltStartAtLogin(bool on)
{
    const platform::AutostartState state =
        platform::setAutostart(thisProgramAtLogin(platform::fileLayout()), on);
    if (!state.known)
        qWarning().noquote() << "Start at login not changed:" << QString::fromStdString(state.problem);
    actionStartAtLogin->setChecked(state.on);
}

void HMainWindows::sltExit()
{
    // At once: no window is closed and nothing is stopped; the system releases
    // the port and the single-instance objects with the process.
    std::exit(0);
}

platform::AutostartProgram thisProgramAtLogin(const platform::FileLayout *layout)
{
    platform::AutostartProgram program;
    program.executable = QCoreApplication::applicationFilePath().toStdString();
    program.folder = QCoreApplication::applicationDirPath().toStdString();
    program.installed = layout && layout->installed;
    return program;
}
