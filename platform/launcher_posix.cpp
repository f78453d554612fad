// Starting a program on Linux and other POSIX desktops, through GIO.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/stat.h>
#include <unistd.h>

#include "launcher.h"

namespace platform {

namespace {

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size()
        && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isExecutableFile(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && access(path.c_str(), X_OK) == 0;
}

// A desktop entry is started the way the menu starts it: its Exec line,
// working directory and terminal setting are GIO's business, not a shell's.
bool launchDesktopEntry(const std::string &path)
{
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info)
        return false;
    gboolean started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr);
    g_object_unref(info);
    return started;
}

// The executable itself, no arguments, in our own current directory. GLib
// closes our descriptors (the serial port among them) in the child, and
// without G_SPAWN_DO_NOT_REAP_CHILD it detaches the child through an
// intermediate process, so nothing is left for us to reap.
bool runExecutable(const std::string &path)
{
    gchar *argv[] = {const_cast<gchar *>(path.c_str()), nullptr};
    return g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(0), nullptr, nullptr, nullptr,
                         nullptr);
}

// Any other file goes to the handler the desktop associates with its type.
bool openWithDefaultHandler(const std::string &path)
{
    GFile *file = g_file_new_for_path(path.c_str());
    gchar *uri = g_file_get_uri(file);
    gboolean opened = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    g_object_unref(file);
    return opened;
}

}  // namespace

// A program started here runs with the user's own rights: there is no
// elevation to shed, so every start is direct.
StartOutcome startProgram(const std::string &path)
{
    StartOutcome outcome;
    if (path.empty())
        outcome.started = false;
    else if (endsWith(path, ".desktop"))
        outcome.started = launchDesktopEntry(path);
    else if (isExecutableFile(path))
        outcome.started = runExecutable(path);
    else
        outcome.started = openWithDefaultHandler(path);
    return outcome;
}

const char *executableFileFilter()
{
    return "";
}

}  // namespace platform
