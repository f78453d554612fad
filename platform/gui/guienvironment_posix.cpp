#include "guienvironment.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktopdpi_posix.h"

namespace platform {

namespace {

// The DPI every X11 desktop means by 100 %.
constexpr int kBaseDpi = 96;

// Whether QT_FONT_DPI is this program's, not the user's.
bool fontDpiSetHere = false;

// The value of `property` on `window` as bytes; empty when it is not set.
std::string readProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    std::string value;
    uint32_t offset = 0;
    for (;;) {
        // In pieces of 64 KiB (the length counts 32-bit units).
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, 16384);
        xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
        if (!reply)
            return value;
        const int length = xcb_get_property_value_length(reply);
        value.append(static_cast<const char *>(xcb_get_property_value(reply)), static_cast<size_t>(length));
        const bool more = reply->bytes_after > 0 && length > 0;
        std::free(reply);
        if (!more)
            return value;
        offset += static_cast<uint32_t>(length) / 4;
    }
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t found = reply->atom;
    std::free(reply);
    return found;
}

// What the desktop of the X display in DISPLAY says its DPI is.
DesktopDpi readDesktopDpi()
{
    DesktopDpi dpi;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return dpi;
    }
    dpi.reached = true;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (screens.rem) {
        const xcb_window_t root = screens.data->root;
        dpi.resources = resourcesDpi(readProperty(connection, root, XCB_ATOM_RESOURCE_MANAGER));
        const std::string selection = "_XSETTINGS_S" + std::to_string(screenNumber);
        const xcb_atom_t selectionAtom = atom(connection, selection.c_str());
        const xcb_atom_t settingsAtom = atom(connection, "_XSETTINGS_SETTINGS");
        if (selectionAtom != XCB_ATOM_NONE && settingsAtom != XCB_ATOM_NONE) {
            xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, selectionAtom), nullptr);
            if (owner && owner->owner != XCB_WINDOW_NONE)
                dpi.xsettings = xsettingsDpi(readProperty(connection, owner->owner, settingsAtom));
            std::free(owner);
        }
    }
    xcb_disconnect(connection);
    return dpi;
}

// Whether the toolkit will draw through X11: no other platform is asked for,
// and there is an X display to reach.
bool drawsOnX11()
{
    const char *platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName && *platformName && std::strncmp(platformName, "xcb", 3) != 0)
        return false;
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

}  // namespace

int fontDpiFor(const DesktopDpi &dpi)
{
    // The toolkit itself follows Xft.dpi in the resources.
    if (dpi.resources > 0)
        return 0;
    if (dpi.xsettings > 0)
        return dpi.xsettings;
    return kBaseDpi;
}

// The program draws no OpenGL, yet under X the toolkit's GL integration loads
// the GL driver stack, which can keep tens of megabytes resident for the whole run.
// A user who sets the variable (to any value, empty included) keeps it.
//
// The scale: the toolkit takes Xft.dpi from the X resources, but where a
// desktop sets none (a bare X session, a kiosk's window manager) it falls back
// on the monitor's reported physical size, which is no setting of the user's
// and on large panels often wrong; every other program there draws at 100 %.
// The desktop's DPI (Xft.dpi, or Xft/DPI of XSETTINGS, which the toolkit does
// not read) is handed to it as QT_FONT_DPI, 96 where the desktop sets none.
// QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS still apply on top of it, and a
// QT_FONT_DPI of the user's own stays.
void prepareGuiEnvironment()
{
    setenv("QT_XCB_GL_INTEGRATION", "none", /*overwrite=*/0);
    if (std::getenv("QT_FONT_DPI") || !drawsOnX11())
        return;
    const DesktopDpi dpi = readDesktopDpi();
    if (!dpi.reached)
        return;
    const int fontDpi = fontDpiFor(dpi);
    if (fontDpi > 0) {
        setenv("QT_FONT_DPI", std::to_string(fontDpi).c_str(), /*overwrite=*/1);
        fontDpiSetHere = true;
    }
}

// The DPI was the desktop's for this program: a program it starts reads the
// desktop itself.
void releaseGuiEnvironment()
{
    if (fontDpiSetHere)
        unsetenv("QT_FONT_DPI");
    fontDpiSetHere = false;
}

}  // namespace platform
