// Every window opens inside the work area of its screen (the screen without
// the taskbar or panels), at every scale: centred on it, and moved up or left
// where it would still cross an edge. A window that is taller than the work
// area is told the height it may have, frame excluded, and makes itself fit.
#pragma once

#include <functional>

class QWidget;

// From now on, each time `window` (a top-level widget) is shown it is placed
// inside its screen's work area. `fitHeight`, when given, is called first with
// the largest height the window may take (without its frame) and shrinks what
// it can; it is called at every show, so that a window that fitted on one
// screen gets its full height back on a larger one.
void keepInsideWorkArea(QWidget *window, std::function<void(int maxHeight)> fitHeight = {});
