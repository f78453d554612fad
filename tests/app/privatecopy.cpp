/*
 * Starts the running executable a second time from a temporary folder and passes on its exit code.
 * An environment variable tells the two processes apart: the parent sets it for the child, which
 * then returns at once and goes on with its tests.
 */
#include "privatecopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {
const char *const kInCopy = "VANTOR_TEST_PRIVATE_COPY";
}

int runFromPrivateCopy(int argc, char **argv)
{
    // Must come before the QCoreApplication below, so that the copy is free to create its own
    // application object.
    if (qEnvironmentVariableIsSet(kInCopy))
        return -1;

    QCoreApplication app(argc, argv);
    // Deleted with all its content when this function returns, hence only after the copy has
    // ended.
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString work = root.filePath(QStringLiteral("work"));
    const QString ports = root.filePath(QStringLiteral("ports"));
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString data = root.filePath(QStringLiteral("data"));
    for (const QString &dir : {bin, work, ports, runtime, data})
        QDir().mkpath(dir);
    // The XDG specification wants the runtime folder accessible to its owner alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString copy = bin + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy)) {
        qCritical("cannot copy the test program into %s", qPrintable(bin));
        return 1;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kInCopy), QStringLiteral("1"));
    env.insert(QStringLiteral("VANTOR_PORTS"), ports);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_DATA_DIRS"), data);
    // Temporary files the copy makes through TMPDIR land under root too, and go with it.
    env.insert(QStringLiteral("TMPDIR"), root.path());

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(work);
    process.start(copy, app.arguments().mid(1));
    // -1 turns off the default limit of 30 seconds, which a long test run could exceed.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit) {
        qCritical("the test program's copy crashed");
        return 1;
    }
    return process.exitCode();
}
