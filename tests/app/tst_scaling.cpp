// The program's windows at the scales a large display is set to (100 % to
// 300 %), in English and in Chinese: each window is its 100 % size times the
// scale, OK and Cancel lie inside their windows, and no interface text is
// cut. The scale comes in as the system gives it, a screen DPI (QT_FONT_DPI
// under the offscreen platform, as Xft.dpi under X11): without the toolkit's
// high-DPI scaling the windows keep their 100 % pixel sizes while their fonts
// grow, and this test fails.
//
// The toolkit reads the screen's DPI once, so each row runs a child process
// of this program (from the same private copy, see privatecopy.h), which
// builds the real windows and prints what it finds wrong.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTest>
#include <QXmlStreamReader>
#include <cmath>
#include <cstdio>

#include "app/shell/HMainWindows.h"
#include "catalogue/dialog/HAddApplication.h"
#include "listwindow/MainWindow.h"
#include "tests/fixtures/noticecloser.h"
#include "tests/fixtures/privatecopy.h"
#include "tests/fixtures/settingsfile.h"
#include "ui/catalogs.h"
#include "ui/HMessageBox.h"
#include "ui/interfacetexts.h"
#include "ui/scaling.h"

namespace {

const char *const kChildLanguage = "VANTOR_SCALING_LANGUAGE";
const char *const kChildScale = "VANTOR_SCALING_SCALE";
constexpr int kBaseDpi = 96;

// The windows' sizes at 100 %.
const QSize kListWindowSize(460, 600);
const QSize kAddDialogSize(460, 100);
const QSize kNoticeSize(306, 150);
constexpr int kBottomBarHeight = 60;

// Programs in the list: a short name, one longer than its item, a Chinese one.
const char *const kProgramNames[] = {
    "Editor",
    "A program whose name is far longer than the item it is shown in",
    "\u6570\u636e\u5206\u6790\u5de5\u5177 Beta",
};

// The longest port name a text can hold in place of its %1.
const char *const kLongestPort = "COM254";

// Every text of a catalog (resources/*.ts) as the language shows it: the
// translation, or the source text where the catalog has none. A text added to
// the catalogs later is covered here without a change to this test.
QStringList catalogTexts(const QString &tsFile, bool translated)
{
    QFile file(tsFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    QXmlStreamReader xml(&file);
    QString source;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QString translation = xml.readElementText();
            const QString shown = translated && !translation.isEmpty() ? translation : source;
            texts << QString(shown).replace(QLatin1String("%1"), QLatin1String(kLongestPort));
        }
    }
    return texts;
}

// What a child finds wrong, one line each.
class Findings
{
public:
    explicit Findings(qreal scale) : scale(scale) {}

    void add(const QString &what) { lines << what; }

    // `widget`'s size in the screen's pixels against `designSize` times the scale.
    void checkSize(const QString &what, QWidget *widget, QSize designSize)
    {
        const QSizeF shown = QSizeF(widget->size()) * widget->devicePixelRatioF();
        const QSizeF wanted = QSizeF(designSize) * scale;
        if (std::abs(shown.width() - wanted.width()) > 1 || std::abs(shown.height() - wanted.height()) > 1)
            add(QStringLiteral("%1 is %2 x %3 pixels, not %4 x %5")
                    .arg(what).arg(shown.width()).arg(shown.height()).arg(wanted.width()).arg(wanted.height()));
    }

    // `button` lies wholly inside its window.
    void checkInside(const QString &what, QWidget *button)
    {
        if (!button) {
            add(what + QStringLiteral(" is missing"));
            return;
        }
        QWidget *window = button->window();
        const QRect place(button->mapTo(window, QPoint(0, 0)), button->size());
        if (!button->isVisible() || !window->rect().contains(place))
            add(QStringLiteral("%1 at %2,%3 %4 x %5 is not inside its %6 x %7 window")
                    .arg(what).arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())
                    .arg(window->width()).arg(window->height()));
    }

    // `widget` (a window: with its frame) lies wholly inside the work area of its screen.
    void checkInsideWorkArea(const QString &what, QWidget *widget)
    {
        const QRect area = widget->screen()->availableGeometry();
        const QRect place = widget->isWindow() ? widget->frameGeometry()
                                               : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        // A window larger than the area (the offscreen screen at 200 % and up
        // is narrower than the window): its top-left corner stays inside.
        const QSize outer = widget->window()->frameGeometry().size();
        const bool fits = outer.width() <= area.width() && outer.height() <= area.height();
        if (!fits && !widget->isWindow())
            return;
        if (fits ? !area.contains(place) : !area.contains(place.topLeft()))
            add(QStringLiteral("%1 at %2,%3 %4 x %5 is not inside the work area %6,%7 %8 x %9")
                    .arg(what).arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())
                    .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()));
    }

    // Every visible text of `window`'s labels and buttons fits the place it
    // is drawn in, by the metrics of the font it is drawn with; line edits
    // are as high as their text needs.
    void checkTexts(const QString &what, QWidget *window)
    {
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->isVisible() && !label->text().isEmpty())
                checkLabel(what, label);
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->isVisible() && !button->text().isEmpty())
                checkButton(what, button);
        for (QLineEdit *edit : window->findChildren<QLineEdit *>())
            if (edit->isVisible() && edit->height() < edit->minimumSizeHint().height())
                add(QStringLiteral("%1: the field %2 is %3 high, its text needs %4")
                        .arg(what, edit->objectName()).arg(edit->height()).arg(edit->minimumSizeHint().height()));
    }

    // Each entry of `menu` (opened for the check) is as wide and high as its text.
    void checkMenu(const QString &what, QMenu *menu)
    {
        menu->popup(QPoint(0, 0));
        if (!QTest::qWaitForWindowExposed(menu)) {
            add(what + QStringLiteral(" did not open"));
            return;
        }
        const QFontMetrics metrics = menu->fontMetrics();
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                checkRect(what, action->text(), metrics, menu->actionGeometry(action));
        menu->hide();
    }

    void checkMenuBar(const QString &what, QMenuBar *bar)
    {
        for (QAction *action : bar->actions())
            checkRect(what, action->text(), bar->fontMetrics(), bar->actionGeometry(action));
    }

    QStringList lines;

private:
    void checkRect(const QString &what, const QString &text, const QFontMetrics &metrics, const QRect &rect)
    {
        const QString plain = QString(text).remove(QLatin1Char('&'));
        if (metrics.horizontalAdvance(plain) > rect.width() || metrics.height() > rect.height())
            add(QStringLiteral("%1: \"%2\" needs %3 x %4, has %5 x %6")
                    .arg(what, plain).arg(metrics.horizontalAdvance(plain)).arg(metrics.height())
                    .arg(rect.width()).arg(rect.height()));
    }

    void checkLabel(const QString &what, QLabel *label)
    {
        const int margin = label->margin();
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        const QFontMetrics metrics = label->fontMetrics();
        if (label->wordWrap()) {
            const QRect needed = metrics.boundingRect(room, int(label->alignment()) | Qt::TextWordWrap, label->text());
            if (!room.contains(needed))
                add(QStringLiteral("%1: \"%2\" wrapped needs %3 x %4, has %5 x %6")
                        .arg(what, label->text()).arg(needed.width()).arg(needed.height())
                        .arg(room.width()).arg(room.height()));
        } else {
            checkRect(what, label->text(), metrics, room);
        }
    }

    void checkButton(const QString &what, QPushButton *button)
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        checkRect(what, button->text(), button->fontMetrics(), room);
    }

    qreal scale;
};

// An icon in three sizes, each a plain colour: which one the list draws
// shows which size it asked for.
QIcon threeSizeIcon(int size)
{
    QIcon icon;
    for (const auto &sized : {qMakePair(1, Qt::red), qMakePair(2, Qt::blue), qMakePair(3, Qt::green)}) {
        QPixmap pixmap(size * sized.first, size * sized.first);
        pixmap.fill(sized.second);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The list draws program icons from the size the scale needs: the smallest
// of the icon's sizes that is at least the list's icon size times the scale.
void checkListIcon(Findings &findings, QListWidget *list, qreal scale)
{
    const int size = list->style()->pixelMetric(QStyle::PM_IconViewIconSize, nullptr, list);
    QListWidgetItem *item = list->item(0);
    item->setSelected(false);
    item->setIcon(threeSizeIcon(size));
    const Qt::GlobalColor wanted = size * scale <= size ? Qt::red : size * scale <= 2 * size ? Qt::blue : Qt::green;

    const QImage shot = list->viewport()->grab().toImage();
    const qreal ratio = shot.devicePixelRatioF();
    const QRect itemRect = list->visualItemRect(item);
    const QRect shown(QPoint(qRound(itemRect.x() * ratio), qRound(itemRect.y() * ratio)), itemRect.size() * ratio);
    QMap<QRgb, int> counts;
    for (int y = shown.top(); y <= shown.bottom() && y < shot.height(); ++y)
        for (int x = shown.left(); x <= shown.right() && x < shot.width(); ++x)
            ++counts[shot.pixel(x, y) & 0xFFFFFF];
    const QRgb wantedRgb = QColor(wanted).rgb() & 0xFFFFFF;
    for (Qt::GlobalColor colour : {Qt::red, Qt::blue, Qt::green}) {
        const int pixels = counts.value(QColor(colour).rgb() & 0xFFFFFF);
        const bool isWanted = (QColor(colour).rgb() & 0xFFFFFF) == wantedRgb;
        if (isWanted ? pixels < int(size * size * scale * scale / 2) : pixels > 0)
            findings.add(QStringLiteral("the list drew %1 pixels of the %2 icon (%3 wanted)")
                             .arg(pixels).arg(QColor(colour).name(), QColor(wanted).name()));
    }
}

// The options the list draws an item with (as QListView gives them in its
// icon mode), filled from the item by the toolkit's own delegate.
class ItemOptions : public QStyledItemDelegate
{
public:
    QStyleOptionViewItem of(QListWidget *list, int row) const
    {
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.widget = list;
        option.font = list->font();
        option.fontMetrics = list->fontMetrics();
        const int iconSize = list->style()->pixelMetric(QStyle::PM_IconViewIconSize, nullptr, list);
        option.decorationSize = QSize(iconSize, iconSize);
        option.decorationPosition = QStyleOptionViewItem::Top;
        option.displayAlignment = Qt::AlignCenter;
        option.textElideMode = list->textElideMode();
        option.rect = list->visualItemRect(list->item(row));
        initStyleOption(&option, list->model()->index(row, 0));
        return option;
    }
};

// One row of the table, in the child: the real windows at this process's
// scale in `language`. Prints each finding and returns their number.
int checkWindows(InterfaceLanguage language, qreal scale)
{
    InterfaceCatalogs catalogs(language);
    buildInterfaceTexts();
    Findings findings(scale);

    QList<QPair<QString, QString>> programs;
    for (const char *name : kProgramNames)
        programs << qMakePair(QString::fromUtf8(name), QStringLiteral("/bin/sh"));
    writeSettingsGroup(QStringLiteral("SavedApp"), programs);

    // The bring-up finds no display (no ports at all) and says so: closed here.
    NoticeCloser closer;
    HMainWindows shell;
    shell.show();
    if (!QTest::qWaitForWindowExposed(&shell))
        findings.add(QStringLiteral("the window was not shown"));
    closer.pause();

    // The window: the list window below the menu bar, as high as the work
    // area lets it be (the offscreen screen is 800 x 600 pixels: at 100 % the
    // window fits only with a shorter list, at 300 % in 267 x 200 units).
    MainWindow *list = shell.mainWindow;
    const QRect workArea = shell.screen()->availableGeometry();
    // At least one row of programs (110 and its margins) stays above the bar.
    const int frameHeight = shell.frameGeometry().height() - shell.height();
    const int listHeight = qBound(kBottomBarHeight + 120, workArea.height() - frameHeight - shell.menuBar()->height(),
                                  kListWindowSize.height());
    findings.checkSize(QStringLiteral("the list window"), list, QSize(kListWindowSize.width(), listHeight));
    findings.checkSize(QStringLiteral("the window"), &shell,
                       QSize(kListWindowSize.width(), listHeight + shell.menuBar()->height()));
    findings.checkInsideWorkArea(QStringLiteral("the window"), &shell);
    findings.checkInsideWorkArea(QStringLiteral("the window's OK"), list->btnOK);
    findings.checkInsideWorkArea(QStringLiteral("the window's Cancel"), list->btnCancel);
    if (shell.logicalDpiY() != kBaseDpi)
        findings.add(QStringLiteral("the window is laid out for %1 dpi, not %2").arg(shell.logicalDpiY()).arg(kBaseDpi));
    findings.checkInside(QStringLiteral("the window's OK"), list->btnOK);
    findings.checkInside(QStringLiteral("the window's Cancel"), list->btnCancel);
    findings.checkTexts(QStringLiteral("the window"), &shell);
    findings.checkMenuBar(QStringLiteral("the menu bar"), shell.menuBar());
    findings.checkMenu(QStringLiteral("the Setting menu"), shell.menuSetting);
    findings.checkMenu(QStringLiteral("the Language menu"), shell.menuLanguage);
    findings.checkMenu(QStringLiteral("the Port Setting menu"), shell.menuPortSetting);
    findings.checkMenu(QStringLiteral("the tray menu"), shell.trayIcon->contextMenu());

    // The program names: none is cut at the bottom of its item (a name wider
    // than its item the toolkit elides).
    QListWidget *programList = list->listWidget;
    for (int row = 0; row < programList->count(); ++row) {
        const QStyleOptionViewItem option = ItemOptions().of(programList, row);
        const int needed = programList->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), programList)
                               .height();
        if (needed > option.rect.height())
            findings.add(QStringLiteral("the item \"%1\" needs %2 high, has %3")
                             .arg(option.text).arg(needed).arg(option.rect.height()));
    }
    if (programList->count() < int(sizeof kProgramNames / sizeof kProgramNames[0]))
        findings.add(QStringLiteral("the list holds %1 programs").arg(programList->count()));
    else
        checkListIcon(findings, programList, scale);

    // The add dialog.
    shell.sltAddApplication();
    HAddApplication *dialog = shell.addApplication;
    if (!QTest::qWaitForWindowExposed(dialog)) {
        findings.add(QStringLiteral("the add dialog was not shown"));
    } else {
        // Higher than 100 only where the desktop's font and style need it for the three rows.
        const int rowsHeight = dialog->layout()->minimumSize().height();
        findings.checkSize(QStringLiteral("the add dialog"), dialog,
                           QSize(kAddDialogSize.width(), qMax(kAddDialogSize.height(), rowsHeight)));
        findings.checkInsideWorkArea(QStringLiteral("the add dialog"), dialog);
        findings.checkInside(QStringLiteral("the add dialog's OK"), dialog->findChild<QPushButton *>(QStringLiteral("btnOK")));
        findings.checkInside(QStringLiteral("the add dialog's Cancel"),
                             dialog->findChild<QPushButton *>(QStringLiteral("btnCancel")));
        findings.checkTexts(QStringLiteral("the add dialog"), dialog);
    }
    dialog->close();

    // Every text of the catalogs as a notice (the notices' own texts among them).
    const QString catalog = QStringLiteral(CATALOG_DIR) + (language == InterfaceLanguage::Chinese ? "/cn.ts" : "/en.ts");
    const QStringList texts = catalogTexts(catalog, language == InterfaceLanguage::Chinese);
    if (texts.isEmpty())
        findings.add(QStringLiteral("no texts in ") + catalog);
    // And a message longer than any of them: it wraps within the box.
    QString longest;
    for (const QString &text : texts)
        if (text.size() > longest.size())
            longest = text;
    for (const QString &text : texts + QStringList{longest + QLatin1Char(' ') + longest}) {
        HMessageBox notice(nullptr);
        notice.setMessage(text);
        notice.show();
        if (!QTest::qWaitForWindowExposed(&notice)) {
            findings.add(QStringLiteral("the notice \"%1\" was not shown").arg(text));
            continue;
        }
        const QString what = QStringLiteral("a notice");
        findings.checkSize(what, &notice, kNoticeSize);
        QPushButton *ok = nullptr;
        for (QPushButton *button : notice.findChildren<QPushButton *>())
            if (button->isVisible() && button->text() == textOK)
                ok = button;
        findings.checkInside(what + QStringLiteral("'s OK"), ok);
        findings.checkTexts(what, &notice);
    }

    for (const QString &line : findings.lines)
        std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    return findings.lines.size();
}

}  // namespace

class TestScaling : public QObject
{
    Q_OBJECT

private slots:
    void windowsAtEveryScale_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QString>("language");
        for (qreal scale : {1.0, 1.25, 1.5, 2.0, 3.0})
            for (const char *language : {"English", "Chinese"})
                QTest::addRow("%d %% %s", qRound(scale * 100), language) << scale << QString::fromLatin1(language);
    }

    void windowsAtEveryScale()
    {
        QFETCH(qreal, scale);
        QFETCH(QString, language);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The screen's DPI, as the system gives it; no scale of the toolkit's own.
        env.insert(QStringLiteral("QT_FONT_DPI"), QString::number(qRound(kBaseDpi * scale)));
        for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QString::fromLatin1(kChildLanguage), language);
        env.insert(QString::fromLatin1(kChildScale), QString::number(scale));

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(120000));
        const QString findings = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        if (!passed)
            qInfo().noquote() << findings;
        if (child.exitStatus() != QProcess::NormalExit)
            qInfo().noquote() << QString::fromUtf8(child.readAllStandardError()).right(3000);
        QVERIFY2(passed, qPrintable(QStringLiteral("%1 findings (above)").arg(findings.count(QLatin1Char('\n')) + 1)));
    }
};

int main(int argc, char *argv[])
{
    const int copyResult = runFromPrivateCopy(argc, argv);
    if (copyResult >= 0)
        return copyResult;

    if (qEnvironmentVariableIsSet(kChildLanguage)) {
        // As the program starts.
        followSystemScaling();
        QApplication app(argc, argv);
        const InterfaceLanguage language = qgetenv(kChildLanguage) == "Chinese" ? InterfaceLanguage::Chinese
                                                                                 : InterfaceLanguage::English;
        return checkWindows(language, qgetenv(kChildScale).toDouble()) == 0 ? 0 : 1;
    }

    QApplication app(argc, argv);
    TestScaling test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scaling.moc"
