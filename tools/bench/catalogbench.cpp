// Prints how long the catalogue takes to build from 2,000 desktop entries (with
// their icons), how long a list of them takes to fill and paint, and the
// process's peak memory. No window of the program is built: the catalogue
// needs none.
//
//   catalogbench [entries]      (default 2000; QT_QPA_PLATFORM=offscreen or a display)
//
// The entries are written into a private folder tree that stands for the
// all-users menu folders and the user's own; the settings file is a private one.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QFileIconProvider>
#include <QMutex>
#include <QTemporaryDir>

#include <cstdio>

#include "catalogue/catalogue.h"
#include "settings/settingsstore.h"
#include "tests/fixtures/testfiles.h"

namespace {

// Icon names an ordinary menu uses; some exist in the installed themes, some do not.
const char *const kIconNames[] = {"utilities-terminal", "accessories-text-editor", "web-browser",
                                  "no-such-icon", "system-file-manager"};

void writeEntries(const QString &folder, int first, int count)
{
    QDir().mkpath(folder);
    for (int i = first; i < first + count; ++i) {
        writeDesktopEntry(QString("%1/sub%2/program-%3.desktop").arg(folder).arg(i % 10).arg(i),
                          QString("Program %1").arg(i), "/usr/bin/true", QString("Icon=") + kIconNames[i % 5]);
    }
}

// Peak resident memory of this process in kB, from the kernel's status file.
long peakRssKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.path() + "/empty"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/empty-home"));
    QDir::setCurrent(root.path());

    QApplication app(argc, argv);
    const long appKb = peakRssKb();
    const int entries = argc > 1 ? QString(argv[1]).toInt() : 2000;

    SettingsStore settings(root.path() + "/setting.ini");
    Catalogue::AppMap lnkApps;
    Catalogue::AppMap savedApps;
    QMutex lock;
    Catalogue catalogue(lnkApps, savedApps, lock, settings);
    QFileIconProvider provider;
    catalogue.setFileIcon([&provider](const QFileInfo &file) { return provider.icon(file); });

    // The list as the list window shows it: icons over names, one size per item.
    QListWidget list;
    list.setViewMode(QListView::IconMode);
    list.setResizeMode(QListView::Adjust);
    list.setSelectionMode(QAbstractItemView::MultiSelection);
    list.setFixedSize(460, 540);
    list.show();
    app.processEvents();
    const long baseKb = peakRssKb();

    // Four fifths in two all-users folders, the rest in the user's folder.
    const int allUsers = entries * 4 / 5;
    writeEntries(root.path() + "/low/applications", 0, allUsers / 2);
    writeEntries(root.path() + "/high/applications", allUsers / 2, allUsers - allUsers / 2);
    writeEntries(root.path() + "/home/applications", allUsers, entries - allUsers);
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.path() + "/high:" + root.path() + "/low"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/home"));

    // The catalogue's start-up sequence, then until the list has laid out and painted.
    QElapsedTimer clock;
    clock.start();
    catalogue.build();
    const qint64 scanMs = clock.elapsed();
    for (const AppEntry &entry : catalogue.listOrder()) {
        auto *item = new QListWidgetItem(entry.icon, entry.name, &list);
        item->setSizeHint(QSize(140, 110));
        item->setSelected(entry.selected);
    }
    const qint64 fillMs = clock.elapsed() - scanMs;
    list.repaint();
    app.processEvents();
    const qint64 totalMs = clock.elapsed();

    std::printf("entries written:       %d\n", entries);
    std::printf("catalogue entries:     %d\n", lnkApps.size());
    std::printf("list items:            %d\n", list.count());
    std::printf("scan (with icons):     %lld ms\n", static_cast<long long>(scanMs));
    std::printf("list fill:             %lld ms\n", static_cast<long long>(fillMs));
    std::printf("total with first paint: %lld ms (goal < 1000)\n", static_cast<long long>(totalMs));
    std::printf("peak RSS:              %.1f MB (goal < 80 for the process)\n", peakRssKb() / 1024.0);
    std::printf("  of which before:     %.1f MB with the application object alone, "
                "%.1f MB with the empty list shown\n", appKb / 1024.0, baseKb / 1024.0);
    return 0;
}
