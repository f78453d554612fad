// What a test of the list window and its catalogue needs around it: private
// desktop-menu folders, a private working folder, no serial port at all, and
// the settings file beside the test program (each test program is built into
// a folder of its own, so nothing else shares that file).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

#include "ptypeer.h"

inline QString settingsFile()
{
    return QCoreApplication::applicationDirPath() + "/setting.ini";
}

inline void writeSettingsGroup(const QString &group, const QList<QPair<QString, QString>> &values)
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.beginGroup(group);
    for (const auto &value : values)
        settings.setValue(value.first, value.second);
    settings.endGroup();
    settings.sync();
}

inline void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

// A desktop entry that the menu shows, unless `extra` says otherwise.
inline void writeDesktopEntry(const QString &path, const QString &name, const QString &extra = {})
{
    writeFile(path, QString("[Desktop Entry]\nType=Application\nName=%1\nExec=true\n%2\n")
                        .arg(name, extra)
                        .toUtf8());
}

class WindowFixture
{
public:
    // Folders of the all-users menu, lowest priority last as XDG_DATA_DIRS lists them.
    WindowFixture()
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path() + "/runtime"));
        QDir(root.path()).mkpath("runtime");
        QFile::setPermissions(root.path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(root.path()).mkpath("work");
        QDir::setCurrent(root.path() + "/work");
        setMenuFolders({dataDir("high"), root.path() + "/missing", dataDir("low")}, dataDir("home"));
        QFile::remove(settingsFile());
    }
    ~WindowFixture() { QFile::remove(settingsFile()); }

    QString dataDir(const QString &name) const { return root.path() + "/" + name; }
    // The applications folder under one of the data folders.
    QString menuDir(const QString &name) const { return dataDir(name) + "/applications"; }

    static void setMenuFolders(const QStringList &allUsers, const QString &home)
    {
        qputenv("XDG_DATA_DIRS", QFile::encodeName(allUsers.join(':')));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    }

    QTemporaryDir root;
    PortsFolder ports;  // empty: the bring-up finds nothing and says so once
};
