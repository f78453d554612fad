// setting.ini: the user's choices (port, language, the selection, the programs
// added by hand). Its groups and keys are spelled here and nowhere else.
#pragma once

#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVector>

class SettingsStore
{
public:
    // The single-valued choices.
    enum class Key {
        PortName,      // [Port] Name: "COM1" or "COM2", or nothing chosen yet
        LanguageCode,  // [Language] Code: "cn" or "en"
        // Where the display was last found, written as soon as it is found:
        // [Port] LastFound "COM7", and LastFoundDevice, what stood behind
        // that name then (see platform::portIdentity).
        LastFoundPort,
        LastFoundDevice,
    };

    // A store on the file at `path`; tests point it at a file of their own.
    explicit SettingsStore(const QString &path);

    // The program's own setting.ini: in the folder the start decided (see
    // platform/files/filelayout.h), beside the executable when nothing was decided.
    static QString programFile();

    QString path() const;

    QString value(Key key);
    void setValue(Key key, const QString &value);

    // [AppName] app0, app1, ...: the names sent by the last OK. A write holds
    // exactly the names given; the keys of a longer earlier selection go.
    QStringList selectionKeys();
    QString selectionName(const QString &key);
    void setSelection(const QStringList &names);

    // [SavedApp] name=path: the programs added by hand, in the file's key order.
    QVector<QPair<QString, QString>> savedApps();
    void addSavedApp(const QString &name, const QString &path);

private:
    // Every write reaches the file at once: Exit ends the process without
    // giving the settings object a chance to write back what it still holds.
    void commit();

    QSettings settings;
};
