// Where the running instance's folder is on Linux, and when it is refused:
// platform::instanceFolder() on a private stand-in for the file system's root
// (VANTOR_INSTANCE_ROOT), laid out as the login manager, this user or another
// user may have left it.
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/instance/instancefolder.h"

namespace {

enum class Layout { Nothing, PrivateFolder, OpenFolder, LinkToPrivateFolder, File, DanglingLink, OthersFolder };

constexpr uid_t kNobody = 65534;

bool lay(const QString &path, Layout layout)
{
    const QByteArray name = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).path());
    switch (layout) {
    case Layout::Nothing:
        return true;
    case Layout::PrivateFolder:
        return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), 0700) == 0;
    case Layout::OpenFolder:
        return ::mkdir(name.constData(), 0755) == 0 && ::chmod(name.constData(), 0755) == 0;
    case Layout::LinkToPrivateFolder:
        return lay(path + QStringLiteral(".real"), Layout::PrivateFolder)
            && ::symlink((name + ".real").constData(), name.constData()) == 0;
    case Layout::File: {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    case Layout::DanglingLink:
        return ::symlink((name + ".later").constData(), name.constData()) == 0;
    case Layout::OthersFolder:
        return lay(path, Layout::PrivateFolder) && ::chown(name.constData(), kNobody, kNobody) == 0;
    }
    return false;
}

}  // namespace

Q_DECLARE_METATYPE(Layout)

class TestInstanceFolder : public QObject
{
    Q_OBJECT
private slots:
    void folderIsFoundOrRefused_data()
    {
        QTest::addColumn<Layout>("runtime");   // what <root>/run/user/<uid> is
        QTest::addColumn<Layout>("fallback");  // what <root>/tmp/vantor-<uid> is
        QTest::addColumn<int>("umask");
        QTest::addColumn<QString>("expected");  // the folder, under <root>
        QTest::addColumn<QString>("problem");   // after "<folder> ", or empty

        const QString run = QStringLiteral("run/user/%1").arg(::getuid());
        const QString tmp = QStringLiteral("tmp/vantor-%1").arg(::getuid());
        QTest::newRow("nothing there: made in tmp")
            << Layout::Nothing << Layout::Nothing << 022 << tmp << QString();
        QTest::newRow("made 0700 under a umask that takes the owner's rights")
            << Layout::Nothing << Layout::Nothing << 0277 << tmp << QString();
        QTest::newRow("the user's runtime folder")
            << Layout::PrivateFolder << Layout::Nothing << 022 << run << QString();
        QTest::newRow("runtime folder open to others: tmp")
            << Layout::OpenFolder << Layout::Nothing << 022 << tmp << QString();
        QTest::newRow("runtime folder a link: tmp")
            << Layout::LinkToPrivateFolder << Layout::Nothing << 022 << tmp << QString();
        QTest::newRow("the user's folder in tmp, made before")
            << Layout::Nothing << Layout::PrivateFolder << 022 << tmp << QString();
        QTest::newRow("the user's folder in tmp open to others")
            << Layout::Nothing << Layout::OpenFolder << 022 << tmp << "has mode 0755, not 0700";
        QTest::newRow("a file of that name") << Layout::Nothing << Layout::File << 022 << tmp << "is not a folder";
        QTest::newRow("a dangling link of that name")
            << Layout::Nothing << Layout::DanglingLink << 022 << tmp << "is a symbolic link";
        QTest::newRow("a link of that name to a folder of the user")
            << Layout::Nothing << Layout::LinkToPrivateFolder << 022 << tmp << "is a symbolic link";
        QTest::newRow("another user's folder of that name")
            << Layout::Nothing << Layout::OthersFolder << 022 << tmp << QStringLiteral("belongs to user %1").arg(kNobody);
    }

    void folderIsFoundOrRefused()
    {
        QFETCH(Layout, runtime);
        QFETCH(Layout, fallback);
        QFETCH(int, umask);
        QFETCH(QString, expected);
        QFETCH(QString, problem);
        if ((runtime == Layout::OthersFolder || fallback == Layout::OthersFolder) && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString runtimePath = root.filePath(QStringLiteral("run/user/%1").arg(::getuid()));
        const QString fallbackPath = root.filePath(QStringLiteral("tmp/vantor-%1").arg(::getuid()));
        QVERIFY(lay(runtimePath, runtime));
        QVERIFY(lay(fallbackPath, fallback));

        qputenv(platform::kInstanceRootVariable, root.path().toLocal8Bit());
        const mode_t previousUmask = ::umask(mode_t(umask));
        const auto restore = qScopeGuard([previousUmask] {
            ::umask(previousUmask);
            qunsetenv(platform::kInstanceRootVariable);
        });
        const platform::InstanceFolder folder = platform::instanceFolder();

        const QString path = root.filePath(expected);
        QCOMPARE(QString::fromStdString(folder.path), path);
        QCOMPARE(QString::fromStdString(folder.problem), problem.isEmpty() ? QString() : path + ' ' + problem);
        if (problem.isEmpty()) {
            struct stat info;
            QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(int(info.st_mode & 0777), 0700);
        }
        // A refused name is left as it was; a link is not followed.
        QVERIFY(!QFileInfo::exists(fallbackPath + QStringLiteral(".later")));
    }
};

QTEST_GUILESS_MAIN(TestInstanceFolder)
#include "tst_instancefolder.moc"
