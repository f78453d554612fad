// A list window in this process with a display on a pseudo-terminal (COM1 of a
// private ports folder), for the fault tests that need the window itself. The
// test runs from a private copy of itself (privatecopy.h): setting.ini and
// ops_log.txt beside the executable are its own, the working directory is
// private, and XDG_DATA_HOME is a private folder for menu entries.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QtTest>

#include <sys/resource.h>

#include <memory>

#include <QPushButton>

#include "link/frame.h"
#include "link/opscom.h"
#include "app/shell/HMainWindows.h"
#include "listwindow/MainWindow.h"
#include "tests/fixtures/displaypeer.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/ptypeer.h"
#include "tests/fixtures/settingsfile.h"
#include "tests/fixtures/testfiles.h"

// A pass every 500 ms, a start is a fork away: generous for a loaded machine.
constexpr int kServeTimeoutMs = 8000;

inline QString startedDir() { return QDir::currentPath() + "/started"; }
inline QString markerPath(const QString &name) { return startedDir() + "/" + name; }

// A menu entry named `name` whose program touches markerPath(name).
inline void writeMenuEntry(const QString &name)
{
    QDir().mkpath(startedDir());
    QVERIFY(writeDesktopEntry(qEnvironmentVariable("XDG_DATA_HOME") + "/applications/" + name.toLower() + ".desktop",
                              name, "touch " + markerPath(name)));
}

// CPU seconds this process has used so far, every thread included.
inline double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class WindowRig
{
public:
    WindowRig() : display(std::make_unique<PtyPeer>(ports.portPath(1))) {}
    // The window stops its listener; its link outlives it (in the program the
    // window lives as long as the process) and is closed here, or its reader
    // would reopen "COM1" of the next case's ports folder.
    ~WindowRig()
    {
        OPSCOM *link = window ? window->opscom : nullptr;
        shell.reset();
        ownWindow.reset();
        window = nullptr;
        if (link)
            link->Close();
    }

    // Builds the window; the display answers the probe (the window's
    // constructor blocks until the probe is done). With `inShell` the tray
    // shell is built around it, as the program builds it.
    void open(bool inShell = false)
    {
        QVERIFY(display->isOpen());
        ProbeAnswerer answer(*display);
        QWidget *top = nullptr;
        if (inShell) {
            shell = std::make_unique<HMainWindows>();
            window = shell->mainWindow;
            top = shell.get();
        } else {
            ownWindow = std::make_unique<MainWindow>();
            window = ownWindow.get();
            top = window;
        }
        answer.join();
        QCOMPARE(answer.probe(), probeFrame());
        QVERIFY2(window->portFound, "the display on COM1 was not found");
        top->show();
        QVERIFY(QTest::qWaitForWindowExposed(top));
    }

    // Selects exactly `name` in the list and clicks OK: the window sends
    // "#clear" and "#name" and says the settings were saved. The click
    // returns once the window has done all that; the notices closed meanwhile
    // (the progress shown while sending, then the notice) are returned.
    QStringList selectAndClickOK(const QString &name)
    {
        QListWidget *list = window->listWidget;
        int found = 0;
        for (int i = 0; i < list->count(); ++i) {
            const bool match = list->item(i)->text() == name;
            list->item(i)->setSelected(match);
            found += match;
        }
        if (found != 1)
            return {QString("%1 items named %2").arg(found).arg(name)};
        const int before = notices.count();
        QTest::mouseClick(window->btnOK, Qt::LeftButton);
        return notices.texts().mid(before);
    }

    QStringList selectedNames() const
    {
        QStringList names;
        for (QListWidgetItem *item : window->listWidget->selectedItems())
            names << item->text();
        return names;
    }

    // A request for `name`; true once its program has started (within `timeoutMs`).
    bool requestStarts(const QString &name, int timeoutMs = kServeTimeoutMs)
    {
        QFile::remove(markerPath(name));
        if (!display->write(textFrame("#" + name)))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && !QFile::exists(markerPath(name)))
            QTest::qWait(20);
        return QFile::exists(markerPath(name));
    }

    PortsFolder ports;
    std::unique_ptr<PtyPeer> display;
    MainWindow *window = nullptr;  // owned by one of these two
    std::unique_ptr<HMainWindows> shell;
    std::unique_ptr<MainWindow> ownWindow;
    NoticeCloser notices;
};
