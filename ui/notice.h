// The notice protocol every window follows: one notice at a time per owner.
#pragma once

class QString;
class QWidget;
class HMessageBox;

// Shows `text` in a modal notice held in `messageBox` (the owner's member, null
// between notices) unless the owner already shows one. The box has `parent`
// as its parent (may be null).
void showNotice(HMessageBox *&messageBox, const QString &text, QWidget *parent);
