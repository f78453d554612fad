/*
 * Builds a fixed-size dialog from a hidden title bar, a wrapping message and a bottom bar with one
 * button. The constructor makes every widget; setMessage only replaces the label's text. Both
 * buttons go through sltExit to close(), so they end the dialog in the same way.
 */
#include "HMessageBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "interfacetexts.h"
#include "windowstyle.h"

namespace {

const int kWidth = 306;
// A hidden title bar takes no room in the layout, so 150 less the 40 of the bottom bar leaves 110
// pixels for the message.
const int kHeight = 150;
const int kTitleHeight = 30;
const int kBottomHeight = 40;

const char *const kBoxStyle = "background-color:rgba(255,255,255,255);font:14px;border:none;";
const QString kCloseStyle =
    QStringLiteral("QPushButton{background-color:rgba(255,255,255,255);font: bold 14px;border-image:url();"
                   "border:none;solid #0D67CC;}") + QLatin1String(windowstyle::kHoverAndPressed);

}  // namespace

using windowstyle::barLayout;
using windowstyle::expandingSpacer;

HMessageBox::HMessageBox(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Tool);
    // Read once here, so buildInterfaceTexts() has to run before a box is made.
    setWindowTitle(textTitle);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(kBoxStyle);

    const windowstyle::TitleBar title = windowstyle::hiddenTitleBar(this, kTitleHeight, kCloseStyle);
    lblTitle = title.bar;
    btnClose = title.close;
    connect(btnClose, &QPushButton::clicked, this, &HMessageBox::sltExit);

    lblMessage = new QLabel(this);
    lblMessage->setAlignment(Qt::AlignCenter);
    // A message wider than the box goes on over further lines, broken between
    // words (anywhere in Chinese), rather than being cut at both sides.
    lblMessage->setWordWrap(true);

    lblBottom = windowstyle::bottomBar(this, kBottomHeight);
    btnOK = windowstyle::barButton(lblBottom, textOK);
    connect(btnOK, &QPushButton::clicked, this, &HMessageBox::sltExit);

    QHBoxLayout *bottomLayout = barLayout(lblBottom, Qt::AlignCenter);
    // Equal spacers on both sides centre the button: (306 - 140) / 2 leaves 83 pixels each.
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

void HMessageBox::sltExit()
{
    // Closing a visible dialog rejects it and emits finished(), which ends exec() and lets
    // showNoticeWithoutWaiting() clean up.
    close();
}
