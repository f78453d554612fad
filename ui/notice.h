// The notice protocol every window follows: one notice at a time per owner.
#pragma once

class QString;
class QWidget;
class HMessageBox;

// Shows `text` in a modal notice held in `messageBox` (the owner's member, null
// between notices) unless the owner already shows one. The box has `parent`
// as its parent (may be null). A notice the owner shows without waiting gives
// way to it.
void showNotice(HMessageBox *&messageBox, const QString &text, QWidget *parent);

// Shows `text` in a notice that holds up nothing: it returns at once, and the
// other windows and the tray menu take input while the notice shows. The box
// is held in `messageBox` until it closes, and is null again after; nothing
// happens when the owner already shows a notice.
void showNoticeWithoutWaiting(HMessageBox *&messageBox, const QString &text, QWidget *parent);

// Closes a notice shown without waiting, as its OK would; leaves a modal one.
void closeNoticeWithoutWaiting(HMessageBox *&messageBox);
