// The look the program's windows share: colours, style sheets and the small
// layout pieces that several windows build the same way.
#pragma once

#include <QBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace windowstyle {

// The drawn title bar (kept hidden: the system frame carries the title).
inline const char *const kTitleBar = "color:#FFFFFF;background-color:#449DF9;font: bold 20px;";
// The grey bar that holds the buttons at the bottom of a window.
inline const char *const kBottomBar = "background-color:rgba(235,235,235,255);";
// White buttons that turn red under the mouse and dark red while pressed.
inline const char *const kBarButton =
    "QPushButton{background-color:rgba(255,255,255,255);border:none}"
    "QPushButton:hover{background-color:rgba(212,64,39,255);border:none;}"
    "QPushButton:pressed{background-color:rgba(166,42,21,255);border:none;}";
inline const char *const kHoverAndPressed =
    "QPushButton:hover{background-color:rgba(212,64,39,255);border:none;}"
    "QPushButton:pressed{background-color:rgba(166,42,21,255);border:none;}";

constexpr int kBarButtonWidth = 140;
constexpr int kBarButtonHeight = 30;
constexpr int kTitleButtonWidth = 30;
constexpr int kTitleButtonHeight = 20;

// A 1 x 1 spacer that takes the free width.
inline QSpacerItem *expandingSpacer()
{
    return new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// A 1 x 1 spacer that takes the free height.
inline QSpacerItem *verticalSpacer()
{
    return new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

// A horizontal layout without margins or spacing, aligned as given, set on `bar`.
inline QHBoxLayout *barLayout(QWidget *bar, Qt::Alignment alignment)
{
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(alignment);
    return layout;
}

// The grey bottom bar of a window, `height` pixels high, a label used as a container.
inline QLabel *bottomBar(QWidget *window, int height)
{
    auto *bar = new QLabel(window);
    bar->setFixedHeight(height);
    bar->setStyleSheet(kBottomBar);
    return bar;
}

// One of the white buttons of a bottom bar.
inline QPushButton *barButton(QWidget *bar, const QString &caption)
{
    auto *button = new QPushButton(bar);
    button->setText(caption);
    button->setFixedSize(kBarButtonWidth, kBarButtonHeight);
    button->setStyleSheet(kBarButton);
    return button;
}

// The program's icon (the cloud of the tray icon with a V), drawn at every
// size from 16 to 256 pixels, so that the system takes the size it needs.
QIcon programIcon();

// The drawn title bar of a window with its close control (a "×" button with
// `closeStyle`), both kept hidden: the system frame carries the title. Further
// title buttons go in before the close control (`extraButton`, may be null).
struct TitleBar {
    QLabel *bar;
    QPushButton *close;
};
TitleBar hiddenTitleBar(QWidget *window, int height, const QString &closeStyle,
                        QPushButton *extraButton = nullptr);

}  // namespace windowstyle
