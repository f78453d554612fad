#pragma once

#include <QIcon>
#include <QString>

// One program of the catalogue. An entry with an empty name stands for a
// program that is not in the catalogue.
struct AppEntry {
    QIcon icon;
    QString name;
    QString path;  // what is opened to start it: the shortcut, or the executable
    bool selected = false;
};
