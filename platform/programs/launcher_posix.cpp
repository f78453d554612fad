// Starting a program on Linux and other POSIX desktops, through GIO.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "desktopentry_posix.h"
#include "launcher.h"

namespace platform {

namespace {

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size()
        && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string errnoFailure(int code)
{
    return systemFailure(code, std::strerror(code));
}

// GLib's message; for a program that would not run it carries the system's
// own text ("Failed to execute child process “…” (Permission denied)").
bool failedWith(GError *error, std::string *failure)
{
    *failure = error ? error->message : "GLib gave no reason";
    if (error)
        g_error_free(error);
    return false;
}

// A desktop entry is started the way the menu starts it: its Exec line,
// working directory and terminal setting are GIO's business, not a shell's.
bool launchDesktopEntry(const std::string &path, std::string *failure)
{
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) {
        *failure = "the desktop does not load " + path + ": " + desktopentry::refusal(path);
        return false;
    }
    GError *error = nullptr;
    const gboolean started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    return started || failedWith(error, failure);
}

// The executable itself, no arguments, in our own current directory. GLib
// closes our descriptors (the serial port among them) in the child, and
// without G_SPAWN_DO_NOT_REAP_CHILD it detaches the child through an
// intermediate process, so nothing is left for us to reap.
bool runExecutable(const std::string &path, std::string *failure)
{
    gchar *argv[] = {const_cast<gchar *>(path.c_str()), nullptr};
    GError *error = nullptr;
    return g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(0), nullptr, nullptr, nullptr, &error)
        || failedWith(error, failure);
}

// Any other file goes to the handler the desktop associates with its type.
bool openWithDefaultHandler(const std::string &path, std::string *failure)
{
    GFile *file = g_file_new_for_path(path.c_str());
    gchar *uri = g_file_get_uri(file);
    GError *error = nullptr;
    const gboolean opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    g_object_unref(file);
    return opened || failedWith(error, failure);
}

}  // namespace

// A program started here runs with the user's own rights: there is no
// elevation to shed, so every start is direct. A file that is gone is
// reported with the system's own error.
StartOutcome startProgram(const std::string &path)
{
    StartOutcome outcome;
    struct stat info;
    if (path.empty())
        outcome.failure = "no path";
    else if (stat(path.c_str(), &info) != 0)
        outcome.failure = errnoFailure(errno);
    else if (endsWith(path, ".desktop"))
        outcome.started = launchDesktopEntry(path, &outcome.failure);
    else if (S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0)
        outcome.started = runExecutable(path, &outcome.failure);
    else
        outcome.started = openWithDefaultHandler(path, &outcome.failure);
    return outcome;
}

const char *executableFileFilter()
{
    return "";
}

}  // namespace platform
