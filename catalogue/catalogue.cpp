// The catalogue of MainWindow: the desktop menu's programs and the programs
// added by hand, and the list items made from them.
#include <QDir>
#include <QDirIterator>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QListWidget>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

#include "MainWindow.h"
#include "interfacetexts.h"
#include "startmenu.h"

namespace {

const char *const kSavedAppGroup = "SavedApp";
const QSize kItemSize(140, 110);
const QSize kThemeIconProbe(32, 32);

// The icon a menu entry names in the icon theme, or else the file icon of the
// file that stands for it (its icon file, a link's target, or itself).
QIcon shortcutIcon(const platform::Shortcut &shortcut, const QString &path,
                   const QFileIconProvider &provider)
{
    if (!shortcut.iconName.empty()) {
        const QIcon themed = QIcon::fromTheme(QString::fromStdString(shortcut.iconName));
        if (!themed.isNull() && !themed.pixmap(kThemeIconProbe).isNull())
            return themed;
    }
    if (!shortcut.iconFile.empty())
        return provider.icon(QFileInfo(QString::fromStdString(shortcut.iconFile)));
    const QString target = QFileInfo(path).symLinkTarget();
    return provider.icon(QFileInfo(target.isEmpty() ? path : target));
}

void appendItem(QListWidget *list, const QString &name, const AppEntry &entry)
{
    auto *item = new QListWidgetItem(entry.icon, name, list);
    item->setSizeHint(kItemSize);
    if (entry.selected)
        item->setSelected(true);
}

}  // namespace

// Runs while the window is built, before the listener exists: no lock needed.
void MainWindow::buildCatalogue()
{
    loadSavedApps();
    for (const std::string &folder : platform::allUsersShortcutFolders())
        scanShortcuts(QString::fromStdString(folder));
    scanShortcuts(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation));
    readSavedAppIni();
    fillAppList();
}

void MainWindow::loadSavedApps()
{
    QFileIconProvider provider;
    settings->beginGroup(kSavedAppGroup);
    const QStringList names = settings->childKeys();
    for (const QString &name : names) {
        AppEntry entry;
        entry.name = name;
        entry.path = settings->value(name, "none").toString();
        entry.icon = provider.icon(QFileInfo(entry.path));
        mapSavedApp.insert(name, entry);
    }
    settings->endGroup();
}

// Every shortcut under `dir`, however deep; a later one of the same name
// replaces an earlier one.
void MainWindow::scanShortcuts(const QString &dir)
{
    if (dir.isEmpty() || !QDir(dir).exists())
        return;
    QFileIconProvider provider;
    QDirIterator it(dir, {QString::fromLatin1(platform::shortcutPattern())}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        platform::Shortcut shortcut;
        if (!platform::readShortcut(file.toStdString(), &shortcut))
            continue;
        AppEntry entry;
        entry.name = QString::fromStdString(shortcut.name);
        entry.path = shortcut.path.empty() ? file : QString::fromStdString(shortcut.path);
        entry.icon = shortcutIcon(shortcut, entry.path, provider);
        mapLnkApp.insert(entry.name, entry);
    }
}

void MainWindow::fillAppList()
{
    for (auto it = mapLnkApp.cbegin(); it != mapLnkApp.cend(); ++it)
        appendItem(listWidget, it.key(), it.value());
    for (auto it = mapSavedApp.cbegin(); it != mapSavedApp.cend(); ++it)
        appendItem(listWidget, it.key(), it.value());
}

// `name` and `path` were checked by the add dialog. A name the list already
// shows is refused, whichever map holds it: a request for a name that a menu
// entry also has always starts the menu entry, so a program added by hand
// under that name could never be started. Settings that already hold such a
// pair are still loaded as they are.
void MainWindow::addSavedApp(const QString &name, const QString &path)
{
    bool exists;
    {
        QMutexLocker locker(&appLock);
        exists = mapSavedApp.contains(name) || mapLnkApp.contains(name);
    }
    if (exists) {
        showNotice(textProgramExists);
        return;
    }

    AppEntry entry;
    entry.name = name;
    entry.path = path;
    entry.icon = QFileIconProvider().icon(QFileInfo(path));
    {
        QMutexLocker locker(&appLock);
        mapSavedApp.insert(name, entry);
    }
    appendItem(listWidget, name, entry);

    settings->beginGroup(kSavedAppGroup);
    settings->setValue(name, path);
    settings->endGroup();
    settings->sync();

    showNotice(textSettingsSaved, this);
}

// Called from the launch listener: the menu entry wins over a program added
// by hand of the same name, and nothing is ever inserted.
AppEntry MainWindow::findApp(const QString &name)
{
    QMutexLocker locker(&appLock);
    auto lnk = mapLnkApp.constFind(name);
    if (lnk != mapLnkApp.cend())
        return lnk.value();
    auto saved = mapSavedApp.constFind(name);
    if (saved != mapSavedApp.cend())
        return saved.value();
    return AppEntry();
}
