// Every window takes the scale the user set for the system: on Windows the
// monitor's DPI, on X11 the desktop's Xft.dpi. The sizes the windows give
// are device-independent pixels: at 200 % a window is twice as large and laid
// out as at 100 %.
#pragma once

// Call before the application object is constructed: the toolkit reads these
// settings once, when that object is built.
void followSystemScaling();
