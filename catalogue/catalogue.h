// The programs the display may start: the desktop menu's programs, those added
// by hand, and the current selection. No widgets: the list window, the launch
// listener and the benchmarks use it alike. The maps and their lock belong to
// the caller (the list window holds them for the whole run); the catalogue
// keeps the rules that fill and search them.
#pragma once

#include <functional>

#include <QFileInfo>
#include <QIcon>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QVector>

#include "appentry.h"

class SettingsStore;

class Catalogue
{
public:
    using AppMap = QMap<QString, AppEntry>;
    // The icon that stands for a file; without one, entries carry no icon.
    using FileIcon = std::function<QIcon(const QFileInfo &)>;

    Catalogue(AppMap &lnkApps, AppMap &savedApps, QMutex &lock, SettingsStore &settings);

    void setFileIcon(FileIcon icon) { fileIcon = std::move(icon); }

    // Fills both maps from the settings and the menu folders and restores the
    // saved selection. Runs before any other thread looks at the maps.
    void build();
    void loadSavedApps();
    // Every shortcut under `dir`, however deep; a later one of the same name
    // replaces an earlier one.
    void scanShortcuts(const QString &dir);
    // Marks the saved selection's entries and makes it the current selection.
    // Returns the selection's keys in the settings file.
    QStringList restoreSelection();

    enum class AddResult { Added, NameTaken, ThisProgram };
    // `name` and `path` were checked by the add dialog.
    AddResult addSavedApp(const QString &name, const QString &path, AppEntry *added = nullptr);

    // True when `path` is this program itself, followed through links
    // (without regard to case where the file system ignores it). The
    // catalogue never holds it: starting it would only start a second instance.
    static bool isThisProgram(const QString &path);

    // The menu entry wins over a program added by hand of the same name;
    // nothing is ever inserted. An empty name means not found.
    AppEntry findApp(const QString &name);

    // The selection last sent (or restored at start); the listener starts
    // nothing outside it.
    void setCurrentSelection(const QStringList &names);
    bool isInSelection(const QString &name);

    // The entries in the order the list shows them: the menu's, then those
    // added by hand, each by name.
    QVector<AppEntry> listOrder();

private:
    QIcon iconOf(const QString &path) const;

    AppMap &mapLnkApp;
    AppMap &mapSavedApp;
    QMutex &appLock;
    SettingsStore &settings;
    FileIcon fileIcon;
    QStringList currentSelection;
};
