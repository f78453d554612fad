// Prints how long the list window takes to build its catalogue and fill its
// list from 2,000 desktop entries, and the process's peak memory.
//
//   catalogbench [entries]      (default 2000; QT_QPA_PLATFORM=offscreen or a display)
//
// The entries are written into a private folder tree that stands for the
// all-users menu folders and the user's own; no serial port exists (a private,
// empty VANTOR_PORTS), so the window's start-up notice is dismissed at once.
// It is built into a folder of its own: the window's setting.ini lives beside
// the executable, and the benchmark removes it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "HMessageBox.h"
#include "MainWindow.h"
#include "interfacetexts.h"
#include "startmenu.h"

namespace {

// Icon names an ordinary menu uses; some exist in the installed themes, some do not.
const char *const kIconNames[] = {"utilities-terminal", "accessories-text-editor", "web-browser",
                                  "no-such-icon", "system-file-manager"};

void writeEntries(const QString &folder, int first, int count)
{
    QDir().mkpath(folder);
    for (int i = first; i < first + count; ++i) {
        QFile file(QString("%1/sub%2/program-%3.desktop").arg(folder).arg(i % 10).arg(i));
        QDir().mkpath(QFileInfo(file).path());
        file.open(QIODevice::WriteOnly);
        QTextStream(&file) << "[Desktop Entry]\nType=Application\nName=Program " << i
                           << "\nExec=/usr/bin/true\nIcon=" << kIconNames[i % 5] << "\n";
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
    const QString ports = root.path() + "/ports";
    QDir().mkpath(ports);
    qputenv("VANTOR_PORTS", QFile::encodeName(ports));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.path() + "/empty"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/empty-home"));
    QDir::setCurrent(root.path());

    QApplication app(argc, argv);
    const long appKb = peakRssKb();
    const int entries = argc > 1 ? QString(argv[1]).toInt() : 2000;
    buildInterfaceTexts();

    // Dismisses the "no port" notice of the window's start.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<HMessageBox *>(QApplication::activeModalWidget()))
            box->close();
    });
    closer.start(10);
    QFile::remove(QCoreApplication::applicationDirPath() + "/setting.ini");
    MainWindow window;
    closer.stop();
    window.show();
    app.processEvents();
    const long baseKb = peakRssKb();

    // Four fifths in two all-users folders, the rest in the user's folder.
    const int allUsers = entries * 4 / 5;
    writeEntries(root.path() + "/low/applications", 0, allUsers / 2);
    writeEntries(root.path() + "/high/applications", allUsers / 2, allUsers - allUsers / 2);
    writeEntries(root.path() + "/home/applications", allUsers, entries - allUsers);
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.path() + "/high:" + root.path() + "/low"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/home"));

    // The window's own start-up sequence, then until the list has laid out and painted.
    QElapsedTimer clock;
    clock.start();
    window.loadSavedApps();
    for (const std::string &folder : platform::allUsersShortcutFolders())
        window.scanShortcuts(QString::fromStdString(folder));
    window.scanShortcuts(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation));
    const qint64 scanMs = clock.elapsed();
    window.readSavedAppIni();
    window.fillAppList();
    const qint64 fillMs = clock.elapsed() - scanMs;
    window.repaint();
    app.processEvents();
    const qint64 totalMs = clock.elapsed();

    std::printf("entries written:       %d\n", entries);
    std::printf("catalogue entries:     %d\n", window.mapLnkApp.size());
    std::printf("list items:            %d\n", window.listWidget->count());
    std::printf("scan (with icons):     %lld ms\n", static_cast<long long>(scanMs));
    std::printf("list fill:             %lld ms\n", static_cast<long long>(fillMs));
    std::printf("total with first paint: %lld ms (goal < 1000)\n", static_cast<long long>(totalMs));
    std::printf("peak RSS:              %.1f MB (goal < 80 for the process)\n", peakRssKb() / 1024.0);
    std::printf("  of which before:     %.1f MB with the application object alone, "
                "%.1f MB with the empty window shown\n", appKb / 1024.0, baseKb / 1024.0);
    QFile::remove(QCoreApplication::applicationDirPath() + "/setting.ini");
    return 0;
}
