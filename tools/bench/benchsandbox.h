// What the benchmarks that run the whole program share: a private copy of the
// program with its own folders and environment, the display simulator as its
// far end, and child processes that are always ended.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace bench {

constexpr int kStartTimeoutMs = 30000;

inline int fail(const char *tool, const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", tool, qPrintable(message));
    return 1;
}

// Ends a started process and waits for it, whatever way the benchmark ends.
struct Reaped {
    QProcess process;
    ~Reaped()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Reads a process's output until a line containing `text` arrives.
inline bool waitForLine(QProcess &p, const QByteArray &text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        while (p.canReadLine()) {
            if (p.readLine().contains(text))
                return true;
        }
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(10);
    }
    return false;
}

// A private folder: app/ holds the program's copy (and so its setting.ini),
// work/ is its working directory, ports/ its VANTOR_PORTS, data/ and system/
// its desktop-entry folders, runtime/ and tmp/ its own.
class Sandbox
{
public:
    Sandbox()
    {
        for (const char *sub : {"app", "work", "ports", "data/applications", "system", "runtime", "tmp"})
            QDir(root()).mkpath(sub);
        QFile::setPermissions(root() + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        copied = QFile::copy(VANTOR_PROGRAM, program());
    }
    bool ready() const { return dir.isValid() && copied; }
    QString root() const { return dir.path(); }
    QString program() const { return root() + "/app/vantor-assistant"; }

    // Starts the simulator on COM1 of the private ports folder.
    bool startDisplay(Reaped &sim, const QStringList &extraArguments = {})
    {
        sim.process.setProcessChannelMode(QProcess::MergedChannels);
        sim.process.start(DISPLAY_SIM, QStringList {"--pty", root() + "/ports/COM1"} + extraArguments);
        return waitForLine(sim.process, "ready", kStartTimeoutMs);
    }

    // The program's environment: English, private folders, the private ports;
    // `display` empty runs it offscreen.
    QProcessEnvironment environment(const QString &display) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER",
                                 "QT_QPA_PLATFORM", "DISPLAY"})
            env.remove(name);
        env.insert("LANG", "C");
        if (display.isEmpty())
            env.insert("QT_QPA_PLATFORM", "offscreen");
        else
            env.insert("DISPLAY", display);
        env.insert("VANTOR_PORTS", root() + "/ports");
        env.insert("XDG_DATA_HOME", root() + "/data");
        env.insert("XDG_DATA_DIRS", root() + "/system");
        env.insert("XDG_RUNTIME_DIR", root() + "/runtime");
        env.insert("TMPDIR", root() + "/tmp");  // the single-instance keys: no other copy interferes
        env.insert("LD_LIBRARY_PATH", QFileInfo(VANTOR_PROGRAM).path());
        return env;
    }

private:
    QTemporaryDir dir;
    bool copied = false;
};

}  // namespace bench
