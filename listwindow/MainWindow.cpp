#include "MainWindow.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileIconProvider>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QHelpEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "catalogue/catalogue.h"
#include "CheckThread.h"
#include "displaysearcher.h"
#include "link/comdevice.h"
#include "link/opscom.h"
#include "messages/hextext.h"
#include "messages/linkgate.h"
#include "messages/linkwatch.h"
#include "messages/portscan.h"
#include "messages/textlink.h"
#include "platform/files/ownfile.h"
#include "settings/settingsstore.h"
#include "touchscrolling.h"
#include "ui/HMessageBox.h"
#include "ui/interfacetexts.h"
#include "ui/notice.h"
#include "ui/windowstyle.h"

namespace {

// Created with the first window and held open for the whole run; nothing writes to it.
QFile *mainLogFile = nullptr;

constexpr int kWindowWidth = 460;
constexpr int kWindowHeight = 600;
constexpr int kListHeight = 540;
constexpr int kTitleHeight = 45;
constexpr int kBottomHeight = 60;
constexpr int kSendPauseMs = 500;
const QSize kItemSize(140, 110);

const QString kMinButtonStyle = QStringLiteral("QPushButton{border:none}") + QLatin1String(windowstyle::kHoverAndPressed);
const QString kCloseButtonStyle =
    QStringLiteral("QPushButton{color:#FFFFFF;font: bold 14px;border-image:url();border:none;solid #0D67CC;}")
    + QLatin1String(windowstyle::kHoverAndPressed);
const char *const kListStyle =
    "QListWidget{padding-left:10px;padding-right:10px;border-style:solid 1px blue;background-color:#FFFFFF;}"
    "QListWidget::item {margin:2px;border-style:none;background-color:#F0F0F0;padding-top:25px;}"
    "QListWidget::item:selected {background-color:#449DF9;color:rgba(255,255,255,255)}"
    "QScrollBar{padding:0px}"
    "QScrollBar:vertical {border: none;background: #FFFFFF;width:15px;}"
    "QScrollBar::handle:vertical {background-image:url(:/ima/img/bar.png);min-height:100px}";


void appendItem(QListWidget *list, const QString &name, const AppEntry &entry)
{
    auto *item = new QListWidgetItem(entry.icon, name, list);
    item->setSizeHint(kItemSize);
    if (entry.selected)
        item->setSelected(true);
}

// A name that does not fit its tile is elided there: the whole name comes as
// the tile's tool tip (a screen reader reads the item's whole text anyway).
class WholeNameTips : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QStyle *style = view->style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
        // The style's own margin on either side of the text.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        if (item.fontMetrics.horizontalAdvance(item.text) > textRect.width() - 2 * margin) {
            QToolTip::showText(event->globalPos(), item.text, view->viewport(), textRect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
};

// Shown while a selection is sent: it keeps input away from every window, and
// neither Escape nor a close request can take it down before the send ends.
class SendProgress : public QProgressDialog
{
public:
    explicit SendProgress(QWidget *parent) : QProgressDialog(parent) {}
    void reject() override {}

protected:
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

}  // namespace

namespace {

// The log in the working folder, made when missing and never emptied. The
// working folder may be shared with other users (a start from /tmp or from a
// group's folder): a link planted at the name, or a file of theirs, would have
// the program make or change a file wherever it points, so such a name is not
// used, and the log is dropped with one line that says why.
QFile *openWorkingFolderLog()
{
    auto *log = new QFile;
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("log.txt"));
    std::string problem;
    std::FILE *file = platform::openOwnFile(path.toStdString(), true, &problem);
    if (!file)
        qWarning().noquote() << "Log file dropped:" << QString::fromStdString(problem);
    else if (!log->open(file, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
        std::fclose(file);
    return log;
}

}  // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    settingsPath = SettingsStore::programFile();
    messageBox = nullptr;

    if (!mainLogFile)
        mainLogFile = openWorkingFolderLog();

    settings = new SettingsStore(settingsPath);
    catalogue = new Catalogue(mapLnkApp, mapSavedApp, appLock, *settings);
    // One provider for every icon: it shares the icon of files of one kind.
    catalogue->setFileIcon([provider = std::make_shared<QFileIconProvider>()](const QFileInfo &file) {
        return provider->icon(file);
    });

    initUi();

    portFound = false;
    opscom = new OPSCOM;
    linkWatch = new LinkWatch(this);
    connect(linkWatch, &LinkWatch::changed, this, &MainWindow::linkStatusChanged);
    linkGate = new LinkGate;
    searcher = new DisplaySearcher(opscom, linkGate, linkWatch, settings, this);
    connect(searcher, &DisplaySearcher::searchStarted, this, &MainWindow::searchStarted);
    connect(searcher, &DisplaySearcher::searchEnded, this, [this](DisplaySearcher::Origin origin, bool found) {
        portFound = found;
        emit searchEnded();
        // The display came: the no-display notice has nothing more to say.
        if (found)
            closeNoticeWithoutWaiting(messageBox);
        // The user asked: as at start, say so when none answered.
        if (!found && origin == DisplaySearcher::Origin::User)
            showNoticeWithoutWaiting(messageBox, textPortOpenFailed, nullptr);
    });
    bringUpLink();

    startListener();
    if (!portFound)
        searcher->awaitNewPorts();
}

// The program never destroys its window; a window that goes away (in the
// tests) stops its listener and lets go of its port, so that nothing of it
// keeps running against a window that is gone.
MainWindow::~MainWindow()
{
    closeNoticeWithoutWaiting(messageBox);
    delete searcher;  // a search under way ends first
    if (listener) {
        listener->requestInterruption();
        listener->wait();
    }
    opscom->Close();
    delete linkGate;
    delete catalogue;
    delete settings;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (messageBox && messageBox->isVisible() && !messageBox->isModal())
        QTimer::singleShot(0, messageBox, &QWidget::raise);
}

void MainWindow::initUi()
{
    setFixedSize(kWindowWidth, kWindowHeight);
    setFocusPolicy(Qt::NoFocus);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);

    btnMin = new QPushButton;
    btnMin->setObjectName(QStringLiteral("btnMin"));
    btnMin->hide();
    btnMin->setFixedSize(windowstyle::kTitleButtonWidth, windowstyle::kTitleButtonHeight);
    btnMin->setIcon(QIcon(":/ima/img/min.png"));
    btnMin->setIconSize(QSize(windowstyle::kTitleButtonWidth, windowstyle::kTitleButtonHeight));
    btnMin->setStyleSheet(kMinButtonStyle);
    connect(btnMin, &QPushButton::clicked, this, &MainWindow::sltMinWindow);

    const windowstyle::TitleBar title = windowstyle::hiddenTitleBar(this, kTitleHeight, kCloseButtonStyle, btnMin);
    lblTitle = title.bar;
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    btnClose = title.close;
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnClose, &QPushButton::clicked, this, &MainWindow::sltClose);

    listWidget = new QListWidget(this);
    listWidget->setMovement(QListView::Static);
    listWidget->setSelectionMode(QAbstractItemView::MultiSelection);
    listWidget->setViewMode(QListView::IconMode);
    listWidget->setResizeMode(QListView::Adjust);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setFixedSize(kWindowWidth, kListHeight);
    listWidget->setStyleSheet(kListStyle);
    listWidget->setItemDelegate(new WholeNameTips(listWidget));
    // Start menus hold more programs than the list shows, and the scroll bar
    // is too narrow for a finger: on a touch panel the list scrolls by swipe.
    enableTouchScrolling(listWidget);

    lblBottom = windowstyle::bottomBar(this, kBottomHeight);
    lblBottom->setObjectName(QStringLiteral("lblBottom"));
    btnOK = windowstyle::barButton(lblBottom, textOK);
    connect(btnOK, &QPushButton::clicked, this, &MainWindow::sltSendApplication);
    btnCancel = windowstyle::barButton(lblBottom, textCancel);

    QHBoxLayout *bottomLayout = windowstyle::barLayout(lblBottom, Qt::AlignCenter);
    bottomLayout->addItem(windowstyle::expandingSpacer());
    bottomLayout->addWidget(btnOK);
    bottomLayout->addSpacing(10);
    bottomLayout->addWidget(btnCancel);
    bottomLayout->addSpacing(15);

    mainLayout->addWidget(lblTitle);
    mainLayout->addWidget(listWidget);
    mainLayout->addWidget(lblBottom);

    buildCatalogue();

    connect(btnCancel, &QPushButton::clicked, this, &MainWindow::sltClose);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    applyAccessibleTexts();
    enableKeyboardUse();
}

void MainWindow::applyAccessibleTexts()
{
    listWidget->setAccessibleName(textPrograms);
    listWidget->setAccessibleDescription(textProgramsDescription);
}

// A default button works only in dialogs, and this window lives inside the
// tray shell: the keys are window shortcuts. The list takes the focus, where
// Space toggles the item under the focus (its multi-selection).
void MainWindow::enableKeyboardUse()
{
    listWidget->setFocusPolicy(Qt::StrongFocus);
    btnOK->setFocusPolicy(Qt::StrongFocus);
    btnCancel->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(listWidget, btnOK);
    setTabOrder(btnOK, btnCancel);
    setFocusProxy(listWidget);
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *send = new QShortcut(keys, this);
        send->setContext(Qt::WindowShortcut);
        connect(send, &QShortcut::activated, btnOK, &QPushButton::click);
    }
    auto *cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancel->setContext(Qt::WindowShortcut);
    connect(cancel, &QShortcut::activated, btnCancel, &QPushButton::click);
}

void MainWindow::fitIntoHeight(int height)
{
    // At least one row of programs stays visible, whatever the screen.
    const int windowHeight = qBound(kBottomHeight + kItemSize.height() + 10, height, kWindowHeight);
    listWidget->setFixedHeight(windowHeight - kBottomHeight);
    setFixedSize(kWindowWidth, windowHeight);
}

// Keeps the port on which the display answers the probe (see findDisplay).
// When none answers, the notice says so without holding up the start: the
// tray, the listener and the port watch run behind it, and it closes by
// itself when the display is found.
void MainWindow::bringUpLink()
{
    const DisplaySearch search = searcher->searchAtStart();
    portFound = !search.port.isEmpty();
    if (portFound) {
        linkWatch->displayFound(search.port, search.device);
    } else {
        linkWatch->noDisplay();
        showNoticeWithoutWaiting(messageBox, textPortOpenFailed, nullptr);
    }
}

void MainWindow::startListener()
{
    auto *thread = new CheckThread;
    thread->link = opscom;
    thread->catalogue = catalogue;
    thread->gate = linkGate;
    thread->start(QThread::InheritPriority);
    listener = thread;
}

void MainWindow::showNotice(const QString &text, QWidget *parent)
{
    ::showNotice(messageBox, text, parent);
}

// ---- settings file ----

QString MainWindow::portName()
{
    return settings->value(SettingsStore::Key::PortName);
}

void MainWindow::savePortName(const QString &name)
{
    settings->setValue(SettingsStore::Key::PortName, name);
}

void MainWindow::saveLanguageCode(const QString &code)
{
    settings->setValue(SettingsStore::Key::LanguageCode, code);
}

void MainWindow::reopenPort(const QString &name)
{
    // A port chosen by hand: ports that appear are no longer tried.
    searcher->stopAwaiting();
    if (opscom->Open(name) >= 0) {
        linkWatch->portOpened(name, QString::fromStdString(opscom->device()->openedDevice()));
    } else {
        linkWatch->noDisplay();
        const QString denied = deniedDevice(name);
        if (!denied.isEmpty())
            reportDeniedPort(denied);
        showNotice(textPortOpenFailed);
    }
}

LinkStatus MainWindow::linkStatus() const
{
    return linkWatch->status();
}

void MainWindow::searchForDisplay()
{
    searcher->searchAgain();
}

bool MainWindow::isSearchingForDisplay() const
{
    return searcher->isSearching();
}

// ---- texts over the link ----

void MainWindow::sendText(const char *text)
{
    ::sendText(opscom, text);
}

QString MainWindow::receiveText()
{
    return ::receiveText(opscom);
}

bool MainWindow::probeDisplay()
{
    return ::probeDisplay(opscom);
}

// ---- the selection ----

void MainWindow::pauseSending(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The search that ends may find none, and a port that came meanwhile is then
// probed at once: the wait lasts until no search runs.
void MainWindow::waitForSearches()
{
    QEventLoop loop;
    connect(searcher, &DisplaySearcher::searchEnded, &loop, &QEventLoop::quit);
    while (searcher->isSearching())
        loop.exec();
}

// Sends what sendSelection sends and closes the shell window once the notice
// "Settings have been saved." is dismissed. While it sends, a modal progress
// dialog keeps input away from every window. The progress dialog does not
// reach the tray menu: sendingStarted and sendingEnded let the tray shell hold
// back what would change the link or the texts under the send; a port that
// appears meanwhile is probed once the send is done.
void MainWindow::sltSendApplication()
{
    // A send for a script shows nothing and keeps no input away: OK pressed
    // meanwhile sends once it is done, rather than mix its names into it.
    if (sending) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(this, &MainWindow::sendingEnded, this, [this, once] {
            disconnect(*once);
            QTimer::singleShot(0, this, &MainWindow::sltSendApplication);
        });
        return;
    }
    const QList<QListWidgetItem *> items = listWidget->selectedItems();
    if (items.isEmpty()) {
        showNotice(textSelectAtLeastOne);
        return;
    }

    SendProgress progress(this);
    progress.setWindowTitle(textTitle);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setCancelButton(nullptr);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setRange(0, items.size() + 1);
    progress.setValue(0);

    // A send waits for a search under way: its names then go to the port the
    // search found, and never into a port that is only being probed.
    if (searcher->isSearching()) {
        progress.setLabelText(textSearchingForDisplay);
        progress.show();
        waitForSearches();
        progress.setLabelText(QString());
    }
    progress.show();
    sendSelection([&progress](int messagesSent, const QString &name) {
        progress.setValue(messagesSent);
        if (!name.isEmpty())
            progress.setLabelText(name);
    });
    progress.hide();

    showNotice(textSettingsSaved);
    sltClose();
}

// The pauses run an event loop, so that the windows go on painting.
QStringList MainWindow::sendSelection(const SendStep &step)
{
    const QList<QListWidgetItem *> items = listWidget->selectedItems();
    if (items.isEmpty())
        return {};
    if (searcher->isSearching())
        waitForSearches();
    const auto report = [&step](int messagesSent, const QString &name) {
        if (step)
            step(messagesSent, name);
    };

    QStringList names;
    sending = true;
    searcher->holdProbes(true);
    emit sendingStarted();

    sendText(QByteArray("#clear").toLower().constData());
    pauseSending(kSendPauseMs);

    for (QListWidgetItem *item : items) {
        report(names.size() + 1, item->text());
        QString text = "#" + item->text();
        const QString hex = toHexText(text);
        sendText(hex.toLatin1().constData());
        qDebug("write data:%s", qPrintable(hex));
        names.append(text.remove(QLatin1Char('#')));
        pauseSending(kSendPauseMs);
    }
    report(names.size() + 1, QString());

    writeSavedAppIni(names);
    setCurrentSelection(names);
    sending = false;
    emit sendingEnded();
    searcher->holdProbes(false);
    return names;
}

// The group holds exactly the names given: keys of a longer earlier selection
// would otherwise select programs at the next start that were not sent.
void MainWindow::writeSavedAppIni(const QStringList &names)
{
    settings->setSelection(names);
}

QStringList MainWindow::readSavedAppIni()
{
    return catalogue->restoreSelection();
}

void MainWindow::setCurrentSelection(const QStringList &names)
{
    catalogue->setCurrentSelection(names);
}

// ---- the catalogue ----

// Runs while the window is built, before the listener exists.
void MainWindow::buildCatalogue()
{
    catalogue->build();
    fillAppList();
}

void MainWindow::loadSavedApps()
{
    catalogue->loadSavedApps();
}

void MainWindow::scanShortcuts(const QString &dir)
{
    catalogue->scanShortcuts(dir);
}

void MainWindow::fillAppList()
{
    for (const AppEntry &entry : catalogue->listOrder())
        appendItem(listWidget, entry.name, entry);
}

void MainWindow::addSavedApp(const QString &name, const QString &path)
{
    AppEntry entry;
    switch (catalogue->addSavedApp(name, path, &entry)) {
    case Catalogue::AddResult::Added:
        break;
    case Catalogue::AddResult::NameTaken:
        showNotice(textProgramExists);
        return;
    case Catalogue::AddResult::ThisProgram:
        showNotice(textCannotAddItself);
        return;
    }
    appendItem(listWidget, name, entry);
    showNotice(textSettingsSaved, this);
}

AppEntry MainWindow::findApp(const QString &name)
{
    return catalogue->findApp(name);
}

// ---- window slots ----

void MainWindow::sltClose()
{
    if (parentWidget())
        parentWidget()->close();
}

void MainWindow::sltExit()
{
    std::exit(0);
}

void MainWindow::sltMinWindow()
{
    showMinimized();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}
