// What an X11 desktop says its scale is, read from the X server before the
// toolkit starts (guienvironment_posix.cpp). The readers of the two places a
// desktop puts it are plain functions over the bytes the server holds.
#pragma once

#include <string>

namespace platform {

struct DesktopDpi {
    bool reached = false;  // an X display answered
    int resources = 0;     // Xft.dpi in the X resources (RESOURCE_MANAGER); 0: not set
    int xsettings = 0;     // Xft/DPI of the XSETTINGS manager, in dots per inch; 0: not set
};

// Xft.dpi in the text of the root window's RESOURCE_MANAGER ("Xft.dpi:\t192"
// lines, as xrdb writes them); 0 when absent or not a positive number.
int resourcesDpi(const std::string &resources);

// Xft/DPI in an _XSETTINGS_SETTINGS property (either byte order; the value is
// in 1024ths of a dot per inch), rounded to whole dots; 0 when absent.
int xsettingsDpi(const std::string &settings);

// The DPI to hand the toolkit as QT_FONT_DPI, or 0 to leave it be: the
// toolkit reads Xft.dpi itself; Xft/DPI it does not read; where the desktop
// says nothing, 96 (100 %), never the monitor's reported size.
int fontDpiFor(const DesktopDpi &dpi);

}  // namespace platform
