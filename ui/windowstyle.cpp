/*
 * Builds the program icon from one image per size, and a title bar that owns its layout and
 * buttons.
 */
#include "windowstyle.h"

namespace windowstyle {

QIcon programIcon()
{
    QIcon icon;
    // A size added here needs its own image in the resources: 16 takes icon-16.png.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/ima/img/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

TitleBar hiddenTitleBar(QWidget *window, int height, const QString &closeStyle, QPushButton *extraButton)
{
    TitleBar title;
    title.bar = new QLabel(window);
    // An explicit hide() persists when the window is shown; otherwise the bar would appear with
    // it.
    title.bar->hide();
    title.bar->setAlignment(Qt::AlignCenter);
    title.bar->setStyleSheet(kTitleBar);
    title.bar->setFixedHeight(height);

    title.close = new QPushButton(title.bar);
    title.close->hide();
    title.close->setFixedSize(kTitleButtonWidth, kTitleButtonHeight);
    title.close->setIconSize(QSize(kTitleButtonWidth, kTitleButtonHeight));
    title.close->setText(QString(QChar(0x00D7)));
    title.close->setStyleSheet(closeStyle);

    QHBoxLayout *layout = barLayout(title.bar, Qt::AlignTop);
    layout->addItem(expandingSpacer());
    if (extraButton) {
        // The bar becomes the button's parent and deletes it along with itself.
        extraButton->setParent(title.bar);
        layout->addWidget(extraButton);
    }
    layout->addWidget(title.close);
    return title;
}

}  // namespace windowstyle
