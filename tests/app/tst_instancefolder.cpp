// Where the running instance's folder is on Linux, and when it is refused:
// platform::instanceFolder() on a private stand-in for the user's home folder
// (VANTOR_INSTANCE_ROOT), laid out as this user or another user may have left it.
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/instance/instancefolder.h"

namespace {

// One set of states serves both the parent column and the folder column, so the same fixture can
// be put at either level.
enum class Layout {
    Nothing,
    PrivateFolder,
    OpenFolder,
    SharedFolder,  // writable by all, sticky, as /tmp
    LinkToPrivateFolder,
    File,
    DanglingLink,
    OthersFolder
};

// Used for the chown and for the expected messages alike, so the two can't drift apart.
constexpr uid_t kNobody = 65534;

// Puts the wanted state at path and returns false at the first call that fails. mkdir and symlink
// fail on a name that exists, so each path is laid once, in a fresh tree, parent before child.
bool lay(const QString &path, Layout layout)
{
    const QByteArray name = QFile::encodeName(path);
    // Runs for Nothing as well: laying the parent as Nothing still leaves .local/state in place,
    // with only the last part absent.
    QDir().mkpath(QFileInfo(path).path());
    switch (layout) {
    case Layout::Nothing:
        return true;
    case Layout::PrivateFolder:
        // mkdir's mode is cut by the umask, while chmod sets it exactly. Under a umask of 077, for
        // example, mkdir with 0755 gives 0700.
        return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), 0700) == 0;
    case Layout::OpenFolder:
        return ::mkdir(name.constData(), 0755) == 0 && ::chmod(name.constData(), 0755) == 0;
    case Layout::SharedFolder:
        return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), 01777) == 0;
    case Layout::LinkToPrivateFolder:
        // The target is a sibling with ".real" added, and would be accepted if it stood at the
        // name itself.
        return lay(path + QStringLiteral(".real"), Layout::PrivateFolder)
            && ::symlink((name + ".real").constData(), name.constData()) == 0;
    case Layout::File: {
        // Opening for writing creates the file, and the destructor closes it, leaving it empty.
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    case Layout::DanglingLink:
        // symlink() doesn't need its target to exist. The test later checks that nothing has
        // appeared under the ".later" name.
        return ::symlink((name + ".later").constData(), name.constData()) == 0;
    case Layout::OthersFolder:
        // The mode stays 0700, so the owner is the only thing wrong with this folder.
        return lay(path, Layout::PrivateFolder) && ::chown(name.constData(), kNobody, kNobody) == 0;
    }
    return false;
}

}  // namespace

// Lets a Layout travel through the QVariant-based test table, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(Layout)

class TestInstanceFolder : public QObject
{
    Q_OBJECT
private slots:
    void folderIsFoundOrRefused_data()
    {
        QTest::addColumn<bool>("home");        // whether the home folder exists
        QTest::addColumn<Layout>("parent");    // what <home>/.local/state/vantor-assistant is
        QTest::addColumn<Layout>("folder");    // what the instance folder in it is
        QTest::addColumn<int>("umask");
        QTest::addColumn<QString>("problem");  // after "<folder> ", or the whole line when it starts with '!'

        // The temporary path isn't known while the table is built, so the test function fills in
        // this mark later.
        const QString parent = QStringLiteral("<parent>");
        QTest::newRow("nothing there: every folder made")
            << true << Layout::Nothing << Layout::Nothing << 022 << QString();
        // 0700 under umask 0277 leaves 0500, without the owner's write right, so passing the mode
        // to mkdir alone would not give the 0700 checked below.
        QTest::newRow("made 0700 under a umask that takes the owner's rights")
            << true << Layout::Nothing << Layout::Nothing << 0277 << QString();
        QTest::newRow("the user's folder, made before")
            << true << Layout::PrivateFolder << Layout::PrivateFolder << 022 << QString();
        // Mode 0755 is accepted for the parent, but the same mode on the instance folder is
        // refused.
        QTest::newRow("a readable parent is no one else's to write")
            << true << Layout::OpenFolder << Layout::Nothing << 022 << QString();
        // No other place is taken: a second place is how a second instance comes about.
        QTest::newRow("no home folder") << false << Layout::Nothing << Layout::Nothing << 022
                                        << QStringLiteral("!home folder <home> is missing");
        QTest::newRow("the folder open to others")
            << true << Layout::PrivateFolder << Layout::OpenFolder << 022 << "has mode 0755, not 0700";
        QTest::newRow("a file of that name")
            << true << Layout::PrivateFolder << Layout::File << 022 << "is not a folder";
        QTest::newRow("a dangling link of that name")
            << true << Layout::PrivateFolder << Layout::DanglingLink << 022 << "is a symbolic link";
        QTest::newRow("a link of that name to a folder of the user")
            << true << Layout::PrivateFolder << Layout::LinkToPrivateFolder << 022 << "is a symbolic link";
        QTest::newRow("another user's folder of that name")
            << true << Layout::PrivateFolder << Layout::OthersFolder << 022
            << QStringLiteral("belongs to user %1").arg(kNobody);
        QTest::newRow("a parent any user may write, sticky or not")
            << true << Layout::SharedFolder << Layout::Nothing << 022
            << "is in " + parent + ", which may be written by other users (mode 1777)";
        QTest::newRow("another user's parent")
            << true << Layout::OthersFolder << Layout::Nothing << 022
            << "is in " + parent + QStringLiteral(", which belongs to user %1").arg(kNobody);
        QTest::newRow("a parent that is a link")
            << true << Layout::LinkToPrivateFolder << Layout::Nothing << 022
            << "is in " + parent + ", which is a symbolic link";
    }

    void folderIsFoundOrRefused()
    {
        QFETCH(bool, home);
        QFETCH(Layout, parent);
        QFETCH(Layout, folder);
        // This local hides the function of the same name, hence ::umask below.
        QFETCH(int, umask);
        QFETCH(QString, problem);
        // Skips just this row; the others run as any user.
        if ((parent == Layout::OthersFolder || folder == Layout::OthersFolder) && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString homePath = root.filePath(QStringLiteral("home"));
        const QString parentPath = homePath + QStringLiteral("/.local/state/vantor-assistant");
        // Zeroed and filled to one byte less than its size, so the name ends in a null even if it
        // is cut short.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const QString folderPath = parentPath + QStringLiteral("/instance-") + QString::fromLocal8Bit(host);
        if (home) {
            QVERIFY(QDir().mkpath(homePath));
            QVERIFY(lay(parentPath, parent));
            // Laying Nothing here would still run mkpath and create the parent, spoiling the rows
            // where it must be absent.
            if (folder != Layout::Nothing)
                QVERIFY(lay(folderPath, folder));
        }

        qputenv(platform::kInstanceRootVariable, homePath.toLocal8Bit());
        // Set only after the fixtures are laid, since 0277 would also strip rights from the
        // folders mkpath makes for them.
        const mode_t previousUmask = ::umask(mode_t(umask));
        // A failed check returns from the function at once. The umask and the environment belong
        // to the whole process, so without the guard they would leak into later rows.
        const auto restore = qScopeGuard([previousUmask] {
            ::umask(previousUmask);
            qunsetenv(platform::kInstanceRootVariable);
        });
        const platform::InstanceFolder found = platform::instanceFolder();

        problem.replace(QStringLiteral("<parent>"), parentPath).replace(QStringLiteral("<home>"), homePath);
        // The missing home is the one case with no path to report, so its message stands alone and
        // nothing may have been created.
        if (problem.startsWith(QLatin1Char('!'))) {
            QCOMPARE(QString::fromStdString(found.problem), problem.mid(1));
            QVERIFY(found.path.empty());
            QVERIFY(!QFileInfo::exists(homePath));
            return;
        }
        // The path is expected on refusal too; a caller has to look at problem, not at an empty
        // path, to tell whether the folder is usable.
        QCOMPARE(QString::fromStdString(found.path), folderPath);
        QCOMPARE(QString::fromStdString(found.problem), problem.isEmpty() ? QString() : folderPath + ' ' + problem);
        if (problem.isEmpty()) {
            // lstat looks at the name itself, so a link would fail the folder check instead of
            // passing as its target.
            for (const QString &made : {folderPath, parentPath}) {
                struct stat info;
                QVERIFY(::lstat(QFile::encodeName(made).constData(), &info) == 0);
                QVERIFY(S_ISDIR(info.st_mode));
                // A parent that was there before keeps its own mode, such as 0755, so its mode is
                // checked only when the call had to make it.
                if (made == folderPath || parent == Layout::Nothing)
                    QCOMPARE(int(info.st_mode & 0777), 0700);
            }
        }
        // A refused name is left as it was; a link is not followed.
        QVERIFY(!QFileInfo::exists(folderPath + QStringLiteral(".later")));
        // Had the linked parent been followed, the instance folder would have turned up inside its
        // target.
        if (parent == Layout::LinkToPrivateFolder)
            QVERIFY(!QFileInfo::exists(parentPath + QStringLiteral(".real/instance-") + QString::fromLocal8Bit(host)));
    }
};

QTEST_GUILESS_MAIN(TestInstanceFolder)
#include "tst_instancefolder.moc"
