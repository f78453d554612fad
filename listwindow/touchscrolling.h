// Finger input on the list: on a touch panel a swipe has to scroll, not drag a
// selection across every item it crosses.
#pragma once

class QAbstractItemView;

// Makes a finger on `view` act as on a phone: a swipe scrolls the view
// kinetically and changes no selection, a tap acts as a mouse click on the
// item under it, a long press does nothing, and a tap on a view moving fast
// from a swipe only stops it (on one that has all but come to rest it is a
// tap). The mouse keeps the view's own behaviour (drag selection, rubber
// band), and the scroll bars keep their look.
//
// The mouse events that stand for a touch are dropped inside the view, both
// those the toolkit makes from a touch no widget takes and those the system
// makes and sends along with the touch itself (Windows does): otherwise a
// swipe would still toggle every item it crosses.
void enableTouchScrolling(QAbstractItemView *view);
