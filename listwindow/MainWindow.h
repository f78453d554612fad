#pragma once

#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "catalogue/appentry.h"

class QCloseEvent;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class Catalogue;
class CheckThread;
class DisplaySearcher;
class HMessageBox;
class LinkGate;
class LinkWatch;
class OPSCOM;
class SettingsStore;
struct LinkStatus;

// The list in which the user picks the programs the display may start. It also
// holds the program's shared state: the settings, the catalogue, the link.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Settings file (setting.ini, see SettingsStore::programFile). Every write is synced.
    QString portName();
    void savePortName(const QString &name);
    void saveLanguageCode(const QString &code);
    void reopenPort(const QString &name);

    // Searches all ports for the display again, off the GUI thread (see
    // DisplaySearcher); the current port is closed first. Nothing while a
    // search runs.
    void searchForDisplay();
    bool isSearchingForDisplay() const;

    // What OK sends: "#clear", then "#" + name for each selected item, 500 ms
    // apart, and the names saved; but no progress window and no notice, and
    // the window is left as it is. A search under way is waited for first.
    // `step`, when given, is told before each name goes how many messages have
    // gone and the name, and once more with all of them when the last pause
    // is over. Returns the names sent: none when nothing is selected. Not
    // while another send runs (isSending).
    using SendStep = std::function<void(int messagesSent, const QString &name)>;
    QStringList sendSelection(const SendStep &step = SendStep());
    // From sendingStarted to sendingEnded.
    bool isSending() const { return sending; }

    // Texts over the link endpoint.
    void sendText(const char *text);
    QString receiveText();
    bool probeDisplay();

    // The catalogue: forwarders to `catalogue`, which holds the rules.
    void loadSavedApps();
    void scanShortcuts(const QString &dir);
    void fillAppList();
    void addSavedApp(const QString &name, const QString &path);
    AppEntry findApp(const QString &name);

    // Puts the current interface texts on what a screen reader says of the
    // list (its name and description); again after a language switch.
    void applyAccessibleTexts();

    // The largest height the window may take on its screen's work area: the
    // list shrinks (and scrolls) so that the bottom bar with OK and Cancel
    // stays inside; never taller than its own 600.
    void fitIntoHeight(int height);

    // Where the display is: what the bring-up found, what the last port
    // choice did, and what the link reported since (see linkStatusChanged).
    LinkStatus linkStatus() const;

    SettingsStore *settings = nullptr;
    HMessageBox *messageBox = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
    QListWidget *listWidget = nullptr;
    OPSCOM *opscom = nullptr;
    bool portFound = false;
    QMap<QString, AppEntry> mapLnkApp;
    QMap<QString, AppEntry> mapSavedApp;
    QMutex appLock;  // guards the two maps and the current selection

signals:
    // From the first message of a send until its names are saved; the
    // notice that follows comes after sendingEnded.
    void sendingStarted();
    void sendingEnded();
    void linkStatusChanged();
    // While a search for the display runs (the user's, or the probe of a
    // port that appeared), the link is the search's alone.
    void searchStarted();
    void searchEnded();

public slots:
    void sltSendApplication();
    void sltClose();
    void sltExit();
    void sltMinWindow();

protected:
    void closeEvent(QCloseEvent *event) override;
    // A notice shown without waiting (no display at start) stays in front of
    // the window that shows after it.
    void showEvent(QShowEvent *event) override;

private:
    void initUi();
    // The window whole by keyboard: Tab reaches the list, OK and Cancel in
    // that order; Return or Enter anywhere in the window presses OK, Escape
    // presses Cancel.
    void enableKeyboardUse();
    // Fills both maps from the settings and the menu folders, restores the
    // saved selection and fills the list.
    void buildCatalogue();
    void bringUpLink();
    // Holds the GUI thread for `ms` while windows keep painting.
    void pauseSending(int ms);
    // Holds the GUI thread while a search for the display runs, windows painting.
    void waitForSearches();
    void startListener();

    // The saved selection, and the current one the listener serves.
    QStringList readSavedAppIni();
    void writeSavedAppIni(const QStringList &names);
    void setCurrentSelection(const QStringList &names);

    // Shows a notice unless one of this window is already up (see messageBox).
    // The box has `parent` as its parent (none for most notices).
    void showNotice(const QString &text, QWidget *parent = nullptr);

    QVBoxLayout *mainLayout = nullptr;
    QPushButton *btnMin = nullptr;
    QPushButton *btnClose = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblBottom = nullptr;
    QString settingsPath;
    bool sending = false;
    // The rules over the two maps; shared with the listener, which needs no window.
    Catalogue *catalogue = nullptr;
    // Where the display is: set by the bring-up and the port choice, kept
    // current by the link's reports. A child of the window.
    LinkWatch *linkWatch = nullptr;
    // Who reads the link: the listener in turns, a search for the display alone.
    LinkGate *linkGate = nullptr;
    // The searches after the bring-up. A child of the window.
    DisplaySearcher *searcher = nullptr;
    // Only the destructor uses it: a window that goes away stops its listener
    // first, so the thread never reaches a destroyed window.
    CheckThread *listener = nullptr;
};
