#include "HAddApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "catalogue/catalogue.h"
#include "platform/programs/launcher.h"
#include "ui/HMessageBox.h"
#include "ui/interfacetexts.h"
#include "ui/notice.h"
#include "ui/windowstyle.h"
#include "ui/workarea.h"

namespace {

constexpr int kDialogWidth = 460;
constexpr int kDialogHeight = 100;

// The settings file reads "/" and "\" in a key as group separators, so a name
// holding either would not come back at the next start.
bool hasSeparator(const QString &name)
{
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'));
}

// The file name between the last "/" and the last "." after it; the whole
// file name when it has no such ".".
QString proposedName(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        return path.mid(slash + 1, dot - slash - 1);
    return path.mid(slash + 1);
}

}  // namespace

HAddApplication::HAddApplication(QWidget *parent) : QDialog(parent)
{
    setWindowFlags(Qt::Tool);
    // Every Add makes a new dialog, so one that is done with must go: closed by
    // OK, by its frame or by Escape it is destroyed, as Cancel destroys it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(textTitle);

    btnOK = new QPushButton(textOK, this);
    btnCancel = new QPushButton(textCancel, this);
    lblName = new QLabel(textName, this);
    lblPath = new QLabel(textPath, this);
    btnBrowse = new QPushButton(textBrowse, this);
    editPath = new QLineEdit(this);
    editPath->setReadOnly(true);
    editName = new QLineEdit(this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    lblName->setObjectName(QStringLiteral("lblName"));
    lblPath->setObjectName(QStringLiteral("lblPath"));
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    editPath->setObjectName(QStringLiteral("editPath"));
    editName->setObjectName(QStringLiteral("editName"));
    nameFieldsByTheirLabels();

    // Both labels as wide as the wider text needs, so that neither is cut and
    // the two fields start at the same place, in either language.
    const int labelWidth = qMax(lblName->sizeHint().width(), lblPath->sizeHint().width());
    for (QLabel *label : {lblName, lblPath}) {
        label->setMinimumWidth(labelWidth);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(lblName);
    nameRow->addWidget(editName);
    nameRow->addItem(windowstyle::expandingSpacer());

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(lblPath);
    pathRow->addWidget(editPath);
    pathRow->addWidget(btnBrowse);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addItem(windowstyle::expandingSpacer());
    buttonRow->addWidget(btnOK);
    buttonRow->addWidget(btnCancel);

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->addItem(windowstyle::verticalSpacer());
    mainLayout->addLayout(nameRow);
    mainLayout->addLayout(pathRow);
    mainLayout->addLayout(buttonRow);
    mainLayout->addItem(windowstyle::verticalSpacer());

    // The name is what the user types; the path comes from Browse. On a touch
    // panel the system's touch keyboard types into the field that has the
    // focus. (A tap on an editable field asks the system for the keyboard:
    // the toolkit's Windows styles request the input panel at every click.)
    editName->setFocus();

    // 460 x 100, unless the fields and buttons of the desktop's font and style
    // need more height than 100 for the three rows: then as high as they need,
    // so that no row is squeezed and no text cut.
    setFixedSize(kDialogWidth, qMax(kDialogHeight, mainLayout->minimumSize().height()));

    keepInsideWorkArea(this);

    connect(btnBrowse, &QPushButton::clicked, this, &HAddApplication::sltBrowse);
    connect(btnOK, &QPushButton::clicked, this, &HAddApplication::sltOK);
    connect(btnCancel, &QPushButton::clicked, this, &HAddApplication::sltCancel);
}

// A screen reader says a field's label when the field takes the focus.
void HAddApplication::nameFieldsByTheirLabels()
{
    lblName->setBuddy(editName);
    lblPath->setBuddy(editPath);
    editName->setAccessibleName(textName);
    editPath->setAccessibleName(textPath);
}

void HAddApplication::sltBrowse()
{
    const QString file = QFileDialog::getOpenFileName(
        this, textSelectFile, QCoreApplication::applicationDirPath(),
        QString::fromUtf8(platform::executableFileFilter()));
    if (file.isEmpty())
        return;
    acceptChosenFile(file);
}

void HAddApplication::acceptChosenFile(const QString &file)
{
    if (!QFileInfo(file).isExecutable()) {
        showNotice(textSelectExecutable);
        return;
    }
    if (Catalogue::isThisProgram(file)) {
        showNotice(textCannotAddItself);
        return;
    }
    // Shown with the system's separators (the chooser gives "/" on Windows too).
    editPath->setText(QDir::toNativeSeparators(file));
    if (editName->text().isEmpty())
        editName->setText(proposedName(file));
}

void HAddApplication::sltOK()
{
    const QString name = editName->text();
    const QString path = QDir::fromNativeSeparators(editPath->text());
    if (name.isEmpty()) {
        showNotice(textFillName);
        return;
    }
    if (hasSeparator(name)) {
        showNotice(textNameHasSeparator);
        return;
    }
    if (path.isEmpty()) {
        showNotice(textFillPath);
        return;
    }
    // The file may have gone since it was chosen.
    if (!QFileInfo(path).isExecutable()) {
        showNotice(textSelectExecutable);
        return;
    }
    // Or a link may have been turned towards this program since.
    if (Catalogue::isThisProgram(path)) {
        showNotice(textCannotAddItself);
        return;
    }
    // Whoever takes the choice may run a notice's event loop; the dialog is
    // only closed if it is still there afterwards.
    QPointer<HAddApplication> self(this);
    emit programChosen(name, path);
    if (self)
        close();
}

void HAddApplication::sltCancel()
{
    hide();
    deleteLater();
}

void HAddApplication::showNotice(const QString &text)
{
    ::showNotice(messageBox, text, this);
}
