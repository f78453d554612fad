/*
 * Reads and writes the user's choices through one QSettings object in INI format, whose path first
 * passes usableFile. A single choice goes through placeOf, which turns its Key into a group and a
 * key name; the selection and the saved programs open their groups directly. The open group is
 * state of that shared object, so each method that begins a group ends it before returning, and
 * the writers then call commit.
 */
#include "settingsstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QtDebug>

#include "platform/files/filelayout.h"
#include "platform/files/ownfile.h"

namespace {

// Starts with a slash because programFile appends it straight to a folder path: "/opt/x" gives
// "/opt/x/setting.ini".
const char *const kFileName = "/setting.ini";
const char *const kSelectionGroup = "AppName";
const char *const kSelectionKey = "app%1";
const char *const kSavedAppGroup = "SavedApp";
// What a key whose value cannot be read stands for.
const char *const kMissingValue = "none";

struct KeyPlace {
    const char *group;
    const char *key;
};

KeyPlace placeOf(SettingsStore::Key key)
{
    // There is no default branch, so a compiler that checks enum switches can report a Key added
    // without a place here.
    switch (key) {
    case SettingsStore::Key::PortName:
        return {"Port", "Name"};
    case SettingsStore::Key::LanguageCode:
        return {"Language", "Code"};
    case SettingsStore::Key::LastFoundPort:
        return {"Port", "LastFound"};
    case SettingsStore::Key::LastFoundDevice:
        return {"Port", "LastFoundDevice"};
    }
    return {"", ""};
}

// `path`, or nothing when the name may not be written (another user's link
// or file, a folder others may write): a store on no file starts from the
// defaults, keeps what is set for this run and writes nowhere.
QString usableFile(const QString &path)
{
    const std::string refusal = platform::ownFileRefusal(path.toStdString());
    if (refusal.empty())
        return path;
    qWarning().noquote() << "Settings file refused, defaults used and nothing saved:"
                         << QString::fromStdString(refusal);
    return QString();
}

}  // namespace

SettingsStore::SettingsStore(const QString &path) : settings(usableFile(path), QSettings::IniFormat) {}

QString SettingsStore::programFile()
{
    if (const platform::FileLayout *layout = platform::fileLayout())
        return QString::fromStdString(layout->settingsFolder) + QLatin1String(kFileName);
    return QCoreApplication::applicationDirPath() + QLatin1String(kFileName);
}

QString SettingsStore::path() const
{
    return settings.fileName();
}

QString SettingsStore::value(Key key)
{
    const KeyPlace place = placeOf(key);
    settings.beginGroup(QLatin1String(place.group));
    // A key that is not in the file gives an empty string here, not kMissingValue, so callers see
    // it as nothing chosen.
    const QString text = settings.value(QLatin1String(place.key), QString()).toString();
    settings.endGroup();
    return text;
}

void SettingsStore::setValue(Key key, const QString &value)
{
    const KeyPlace place = placeOf(key);
    settings.beginGroup(QLatin1String(place.group));
    settings.setValue(QLatin1String(place.key), value);
    settings.endGroup();
    commit();
}

QStringList SettingsStore::selectionKeys()
{
    settings.beginGroup(QLatin1String(kSelectionGroup));
    const QStringList keys = settings.childKeys();
    settings.endGroup();
    return keys;
}

QString SettingsStore::selectionName(const QString &key)
{
    // Expects a key as selectionKeys returns it, without the group name in front.
    settings.beginGroup(QLatin1String(kSelectionGroup));
    const QString name = settings.value(key, QLatin1String(kMissingValue)).toString();
    settings.endGroup();
    return name;
}

void SettingsStore::setSelection(const QStringList &names)
{
    settings.beginGroup(QLatin1String(kSelectionGroup));
    // An empty name removes every key of the open group. Without this, writing two names over
    // three would leave the old app2 behind.
    settings.remove(QString());
    for (int i = 0; i < names.size(); ++i)
        settings.setValue(QString::fromLatin1(kSelectionKey).arg(i), names.at(i));
    settings.endGroup();
    commit();
}

QVector<QPair<QString, QString>> SettingsStore::savedApps()
{
    QVector<QPair<QString, QString>> apps;
    settings.beginGroup(QLatin1String(kSavedAppGroup));
    const QStringList names = settings.childKeys();
    // childKeys gives names relative to the group, so the values must be read before endGroup.
    for (const QString &name : names)
        apps.append({name, settings.value(name, QLatin1String(kMissingValue)).toString()});
    settings.endGroup();
    return apps;
}

void SettingsStore::addSavedApp(const QString &name, const QString &path)
{
    settings.beginGroup(QLatin1String(kSavedAppGroup));
    // A name already in the group gets the new path; no second entry appears.
    settings.setValue(name, path);
    settings.endGroup();
    commit();
}

void SettingsStore::commit()
{
    // Besides writing pending changes, sync also takes in what other processes have changed in the
    // file meanwhile.
    settings.sync();
}
