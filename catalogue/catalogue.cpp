#include "catalogue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QMutexLocker>
#include <QStandardPaths>

#include "platform/programs/startmenu.h"
#include "settings/settingsstore.h"

namespace {

const QSize kThemeIconProbe(32, 32);

// Compared as resolved paths (links followed; without regard to case where
// the file system ignores it).
bool isProgram(const QString &path, const QFileInfo &self)
{
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    return file.exists() && file == self;
}

// True when the shortcut starts this program itself (its menu entry or Start
// Menu shortcut): the program a desktop entry's command names, or the target
// the toolkit resolves from a shortcut file.
bool startsThisProgram(const QString &file, const platform::Shortcut &shortcut, const QFileInfo &self)
{
    const QString target = shortcut.target.empty() ? QFileInfo(file).symLinkTarget()
                                                    : QString::fromStdString(shortcut.target);
    return isProgram(target, self);
}

QFileInfo thisProgram()
{
    return QFileInfo(QCoreApplication::applicationFilePath());
}

}  // namespace

Catalogue::Catalogue(AppMap &lnkApps, AppMap &savedApps, QMutex &lock, SettingsStore &settingsStore)
    : mapLnkApp(lnkApps), mapSavedApp(savedApps), appLock(lock), settings(settingsStore)
{
}

QIcon Catalogue::iconOf(const QString &path) const
{
    return fileIcon ? fileIcon(QFileInfo(path)) : QIcon();
}

void Catalogue::build()
{
    loadSavedApps();
    for (const std::string &folder : platform::allUsersShortcutFolders())
        scanShortcuts(QString::fromStdString(folder));
    scanShortcuts(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation));
    restoreSelection();
}

bool Catalogue::isThisProgram(const QString &path)
{
    return isProgram(path, thisProgram());
}

// A program added by hand that is this program itself (put into the settings
// file by hand, or added before such a choice was refused) is left out.
void Catalogue::loadSavedApps()
{
    const QFileInfo self = thisProgram();
    for (const auto &app : settings.savedApps()) {
        if (isProgram(app.second, self))
            continue;
        AppEntry entry;
        entry.name = app.first;
        entry.path = app.second;
        entry.icon = iconOf(entry.path);
        mapSavedApp.insert(entry.name, entry);
    }
}

void Catalogue::scanShortcuts(const QString &dir)
{
    if (dir.isEmpty() || !QDir(dir).exists())
        return;
    QDirIterator it(dir, {QString::fromLatin1(platform::shortcutPattern())}, QDir::Files,
                    QDirIterator::Subdirectories);
    const QFileInfo self = thisProgram();
    while (it.hasNext()) {
        const QString file = it.next();
        platform::Shortcut shortcut;
        if (!platform::readShortcut(file.toStdString(), &shortcut) || startsThisProgram(file, shortcut, self))
            continue;
        AppEntry entry;
        entry.name = QString::fromStdString(shortcut.name);
        entry.path = shortcut.path.empty() ? file : QString::fromStdString(shortcut.path);
        // The icon a menu entry names in the icon theme, or else the file icon
        // of the file that stands for it (its icon file, a link's target, or itself).
        if (!shortcut.iconName.empty()) {
            const QIcon themed = QIcon::fromTheme(QString::fromStdString(shortcut.iconName));
            if (!themed.isNull() && !themed.pixmap(kThemeIconProbe).isNull())
                entry.icon = themed;
        }
        if (entry.icon.isNull()) {
            if (!shortcut.iconFile.empty()) {
                entry.icon = iconOf(QString::fromStdString(shortcut.iconFile));
            } else {
                const QString target = QFileInfo(entry.path).symLinkTarget();
                entry.icon = iconOf(target.isEmpty() ? entry.path : target);
            }
        }
        mapLnkApp.insert(entry.name, entry);
    }
}

QStringList Catalogue::restoreSelection()
{
    const QStringList keys = settings.selectionKeys();
    QStringList names;
    for (const QString &key : keys) {
        const QString name = settings.selectionName(key);
        qDebug().noquote() << name;
        names.append(name);
        auto lnk = mapLnkApp.find(name);
        if (lnk != mapLnkApp.end())
            lnk->selected = true;
        auto saved = mapSavedApp.find(name);
        if (saved != mapSavedApp.end())
            saved->selected = true;
    }
    setCurrentSelection(names);
    return keys;
}

// `name` and `path` were checked by the add dialog. A name the list already
// shows is refused, whichever map holds it: a request for a name that a menu
// entry also has always starts the menu entry, so a program added by hand
// under that name could never be started. Settings that already hold such a
// pair are still loaded as they are.
Catalogue::AddResult Catalogue::addSavedApp(const QString &name, const QString &path, AppEntry *added)
{
    if (isThisProgram(path))
        return AddResult::ThisProgram;
    AppEntry entry;
    entry.name = name;
    entry.path = path;
    entry.icon = iconOf(path);
    {
        QMutexLocker locker(&appLock);
        if (mapSavedApp.contains(name) || mapLnkApp.contains(name))
            return AddResult::NameTaken;
        mapSavedApp.insert(name, entry);
    }
    settings.addSavedApp(name, path);
    if (added)
        *added = entry;
    return AddResult::Added;
}

AppEntry Catalogue::findApp(const QString &name)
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

void Catalogue::setCurrentSelection(const QStringList &names)
{
    QMutexLocker locker(&appLock);
    currentSelection = names;
}

bool Catalogue::isInSelection(const QString &name)
{
    QMutexLocker locker(&appLock);
    return currentSelection.contains(name);
}

QVector<AppEntry> Catalogue::listOrder()
{
    QMutexLocker locker(&appLock);
    QVector<AppEntry> entries;
    entries.reserve(mapLnkApp.size() + mapSavedApp.size());
    for (const AppEntry &entry : qAsConst(mapLnkApp))
        entries.append(entry);
    for (const AppEntry &entry : qAsConst(mapSavedApp))
        entries.append(entry);
    return entries;
}
