// Desktop entries ("*.desktop") under the XDG applications folders, read
// through GIO as the desktop's own menu reads them.
#include "startmenu.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "desktopentry_posix.h"

namespace platform {

namespace {

// Used when XDG_DATA_DIRS is unset or empty, as the XDG base directory rules say.
const char *const kDefaultDataDirs = "/usr/local/share/:/usr/share/";

}  // namespace

// XDG_DATA_DIRS lists the most important folder first; the scan takes them in
// the opposite order so that a more important entry replaces a less important
// one of the same name. Read afresh at each call (GLib caches its own copy).
std::vector<std::string> allUsersShortcutFolders()
{
    const char *dirs = g_getenv("XDG_DATA_DIRS");
    if (!dirs || !*dirs)
        dirs = kDefaultDataDirs;
    std::vector<std::string> folders;
    gchar **parts = g_strsplit(dirs, G_SEARCHPATH_SEPARATOR_S, -1);
    for (gchar **part = parts; *part; ++part) {
        if (!**part)
            continue;
        gchar *folder = g_build_filename(*part, "applications", nullptr);
        folders.insert(folders.begin(), folder);
        g_free(folder);
    }
    g_strfreev(parts);
    return folders;
}

const char *shortcutPattern()
{
    return "*.desktop";
}

// g_app_info_should_show covers NoDisplay and OnlyShowIn/NotShowIn for the
// current desktop; an entry read straight from its file may still be Hidden
// (deleted, in the menu's terms) or lack the Name that the menu shows.
bool readShortcut(const std::string &file, Shortcut *out)
{
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(file.c_str());
    if (!info)
        return false;
    GAppInfo *app = G_APP_INFO(info);
    // Without a Name GIO makes one up ("Unnamed"); the menu would not list it.
    const char *name = g_app_info_get_name(app);
    const bool shown = !g_desktop_app_info_get_is_hidden(info) && g_app_info_should_show(app)
                       && g_desktop_app_info_has_key(info, "Name") && name && *name;
    if (shown) {
        out->name = name;
        out->path = file;
        out->iconName.clear();
        out->iconFile.clear();
        out->target.clear();
        // The program Exec starts, split as the launch splits it: GIO's own
        // executable is the first word with its quotes still on.
        if (gchar *exec = g_desktop_app_info_get_string(info, G_KEY_FILE_DESKTOP_KEY_EXEC)) {
            out->target = desktopentry::execProgram(exec);
            g_free(exec);
        }
        GIcon *icon = g_app_info_get_icon(app);
        if (icon && G_IS_THEMED_ICON(icon)) {
            const gchar *const *names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            if (names && names[0])
                out->iconName = names[0];
        }
    }
    g_object_unref(info);
    return shown;
}

}  // namespace platform
