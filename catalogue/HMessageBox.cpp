/*
 * Shows a short message in a small fixed-size window with an OK button. The constructor builds all
 * the widgets once; setMessage only swaps the text, and both buttons end in sltExit. Closing hides
 * the box without destroying it, since WA_DeleteOnClose is not set here, so one box can be filled
 * and shown again.
 */
#include "HMessageBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "interfacetexts.h"

namespace {

const int kWidth = 306;
// The hidden title bar takes no room in the layout, so the message gets 150 - 40 = 110 pixels;
// with the title shown it would get 80.
const int kHeight = 150;
const int kTitleHeight = 30;
const int kBottomHeight = 40;

// Has no selector, so it also reaches the child widgets; their own style sheets override it where
// both set a property.
const char *const kBoxStyle = "background-color:rgba(255,255,255,255);font:14px;border:none;";
const char *const kTitleStyle = "color:#FFFFFF;background-color:#449DF9;font: bold 20px;";
const char *const kCloseStyle =
    "QPushButton{background-color:rgba(255,255,255,255);font: bold 14px;border-image:url();border:none;solid #0D67CC;}"
    "QPushButton:hover{background-color:rgba(212,64,39,255);border:none;}"
    "QPushButton:pressed{background-color:rgba(166,42,21,255);border:none;}";
const char *const kBottomStyle = "background-color:rgba(235,235,235,255);";
const char *const kOKStyle =
    "QPushButton{background-color:rgba(255,255,255,255);border:none}"
    "QPushButton:hover{background-color:rgba(212,64,39,255);border:none;}"
    "QPushButton:pressed{background-color:rgba(166,42,21,255);border:none;}";

// Each call makes a new item because the layout it is added to takes ownership and deletes it.
QSpacerItem *expandingSpacer()
{
    return new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

}  // namespace

HMessageBox::HMessageBox(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Tool);
    setWindowTitle(textTitle);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(kBoxStyle);

    // A drawn title bar with its close control; kept hidden, the system frame
    // carries the title.
    lblTitle = new QLabel(this);
    lblTitle->hide();
    lblTitle->setAlignment(Qt::AlignCenter);
    lblTitle->setStyleSheet(kTitleStyle);
    lblTitle->setFixedHeight(kTitleHeight);

    btnClose = new QPushButton(lblTitle);
    // Hidden in its own right, so showing lblTitle alone would not bring it back.
    btnClose->hide();
    btnClose->setFixedSize(30, 20);
    btnClose->setIconSize(QSize(30, 20));
    btnClose->setText(QStringLiteral("\u00D7"));
    btnClose->setStyleSheet(kCloseStyle);
    connect(btnClose, &QPushButton::clicked, this, &HMessageBox::sltExit);

    auto *titleLayout = new QHBoxLayout(lblTitle);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    titleLayout->setAlignment(Qt::AlignTop);
    titleLayout->addItem(expandingSpacer());
    titleLayout->addWidget(btnClose);

    lblMessage = new QLabel(this);
    lblMessage->setAlignment(Qt::AlignCenter);
    // Lines break only where the text itself breaks them, and the box does not grow past its 306
    // pixels.
    lblMessage->setWordWrap(false);

    lblBottom = new QLabel(this);
    lblBottom->setFixedHeight(kBottomHeight);
    lblBottom->setStyleSheet(kBottomStyle);

    btnOK = new QPushButton(lblBottom);
    btnOK->setText(textOK);
    btnOK->setFixedSize(140, 30);
    btnOK->setStyleSheet(kOKStyle);
    connect(btnOK, &QPushButton::clicked, this, &HMessageBox::sltExit);

    auto *bottomLayout = new QHBoxLayout(lblBottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);
    bottomLayout->setAlignment(Qt::AlignCenter);
    // The two equal spacers centre the button: (306 - 140) / 2 = 83 pixels on each side.
    bottomLayout->addItem(expandingSpacer());
    bottomLayout->addWidget(btnOK);
    bottomLayout->addItem(expandingSpacer());

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(lblTitle);
    mainLayout->addWidget(lblMessage);
    mainLayout->addWidget(lblBottom);
}

void HMessageBox::setMessage(const QString &text)
{
    lblMessage->setText(text);
}

// Closing a visible QDialog rejects it, so exec() would return Rejected even after OK.
void HMessageBox::sltExit()
{
    close();
}
