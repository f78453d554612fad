// Starting at login on Linux desktops, by the XDG autostart convention: the
// session starts each entry of $XDG_CONFIG_HOME/autostart and of
// $XDG_CONFIG_DIRS/autostart (by default /etc/xdg/autostart), a user's entry
// taking the place of a system-wide one of the same name. The package's
// entry is system-wide; a user switches it off with an entry that says
// Hidden=true. A copy that is not the package's has an entry of its own.
#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "autostart.h"
#include "platform/programs/desktopentry_posix.h"

namespace platform {
namespace {

const char *const kEntryFile = "/vantor-assistant.desktop";
const char *const kGroup = G_KEY_FILE_DESKTOP_GROUP;

// The variables are read at each call, not through g_get_user_config_dir(),
// which keeps its first answer for the life of the process.
std::string userAutostartFolder()
{
    const char *value = std::getenv("XDG_CONFIG_HOME");
    if (value && value[0] == '/')
        return std::string(value) + "/autostart";
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/autostart";
}

std::vector<std::string> systemAutostartFolders()
{
    const char *value = std::getenv("XDG_CONFIG_DIRS");
    const std::string dirs = value && value[0] ? value : "/etc/xdg";
    std::vector<std::string> folders;
    std::size_t from = 0;
    while (from <= dirs.size()) {
        std::size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        const std::string dir = dirs.substr(from, to - from);
        if (!dir.empty() && dir[0] == '/')
            folders.push_back(dir + "/autostart");
        from = to + 1;
    }
    return folders;
}

bool exists(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Whether the session would start a program through an entry, and if not, why.
struct Judgement {
    bool starts = false;
    std::string why;
};

Judgement refused(const std::string &why)
{
    Judgement judgement;
    judgement.why = why;
    return judgement;
}

// Whether the session starts the entry at `path`, judged as the desktop
// judges it: not hidden, not switched off the way GNOME's session settings
// switch one off, loaded by GIO's loader (which refuses an entry whose
// TryExec or Exec program it cannot find), and its Exec line, split as the
// launch splits it, naming a program that exists.
Judgement judgeEntry(const std::string &path)
{
    std::unique_ptr<GKeyFile, void (*)(GKeyFile *)> file(g_key_file_new(), g_key_file_free);
    GError *error = nullptr;
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
        const std::string why = "cannot read " + path + ": " + error->message;
        g_error_free(error);
        return refused(why);
    }
    if (g_key_file_get_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr))
        return refused(path + " hides it (Hidden=true)");
    const bool enabled = g_key_file_get_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", &error);
    if (error)
        g_clear_error(&error);
    else if (!enabled)
        return refused(path + " is switched off (X-GNOME-Autostart-enabled=false)");
    const std::string refusal = desktopentry::refusal(path);
    if (!refusal.empty())
        return refused("the desktop does not load " + path + ": " + refusal);
    gchar *exec = g_key_file_get_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    const std::string line = exec ? exec : "";
    g_free(exec);
    if (desktopentry::execProgram(line).empty())
        return refused(path + " starts no program that exists (Exec=" + line + ")");
    Judgement judgement;
    judgement.starts = true;
    return judgement;
}

// The first system-wide entry, or empty when there is none.
std::string systemEntry()
{
    for (const std::string &folder : systemAutostartFolders()) {
        if (exists(folder + kEntryFile))
            return folder + kEntryFile;
    }
    return std::string();
}

// The user's entry takes the place of a system-wide one of the same name.
Judgement startsAtLogin()
{
    const std::string user = userAutostartFolder() + kEntryFile;
    if (exists(user))
        return judgeEntry(user);
    const std::string system = systemEntry();
    if (!system.empty())
        return judgeEntry(system);
    std::string folders = userAutostartFolder();
    for (const std::string &folder : systemAutostartFolders())
        folders += ", " + folder;
    return refused(std::string("no autostart entry ") + (kEntryFile + 1) + " in " + folders);
}

// One argument of an Exec line: quoted when it holds a space or a character a
// desktop's launcher treats as special, and "%" doubled, which would otherwise
// start a field code.
std::string execArgument(const std::string &argument)
{
    const bool quote = argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string text;
    for (const char c : argument) {
        if (c == '%')
            text += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            text += std::string("\\") + c;
        else
            text += c;
    }
    return quote ? "\"" + text + "\"" : text;
}

bool makeFolder(const std::string &path, std::string *problem)
{
    if (g_mkdir_with_parents(path.c_str(), 0700) == 0)
        return true;
    *problem = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

// Writes the user's entry (whole, then renamed into place).
bool writeUserEntry(const std::string &data, std::string *problem)
{
    const std::string folder = userAutostartFolder();
    if (!makeFolder(folder, problem))
        return false;
    GError *error = nullptr;
    const std::string path = folder + kEntryFile;
    const bool written = g_file_set_contents(path.c_str(), data.data(), static_cast<gssize>(data.size()), &error);
    if (!written) {
        *problem = "cannot write " + path + ": " + error->message;
        g_error_free(error);
    }
    return written;
}

bool writeUserEntry(GKeyFile *entry, std::string *problem)
{
    gsize length = 0;
    gchar *data = g_key_file_to_data(entry, &length, nullptr);
    const bool written = writeUserEntry(std::string(data, length), problem);
    g_free(data);
    return written;
}

// The user's entry as it is now, to be put back when a change is refused.
struct SavedEntry {
    bool existed = false;
    std::string data;
};

SavedEntry saveUserEntry()
{
    SavedEntry saved;
    gchar *data = nullptr;
    gsize length = 0;
    const std::string path = userAutostartFolder() + kEntryFile;
    if (g_file_get_contents(path.c_str(), &data, &length, nullptr)) {
        saved.existed = true;
        saved.data.assign(data, length);
        g_free(data);
    }
    return saved;
}

GKeyFile *newEntry()
{
    GKeyFile *entry = g_key_file_new();
    g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, kAutostartName);
    return entry;
}

// An entry that starts this copy in its folder.
bool writeOwnEntry(const AutostartProgram &program, std::string *problem)
{
    GKeyFile *entry = newEntry();
    g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_COMMENT,
                          "Starts the display's program launcher in the notification area at login");
    g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, execArgument(program.executable).c_str());
    g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_PATH, program.folder.c_str());
    g_key_file_set_boolean(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    const bool written = writeUserEntry(entry, problem);
    g_key_file_free(entry);
    return written;
}

// The user's override that keeps the system-wide entry from starting.
bool writeHiddenEntry(std::string *problem)
{
    GKeyFile *entry = newEntry();
    g_key_file_set_boolean(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, TRUE);
    const bool written = writeUserEntry(entry, problem);
    g_key_file_free(entry);
    return written;
}

bool removeUserEntry(std::string *problem)
{
    const std::string path = userAutostartFolder() + kEntryFile;
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    *problem = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

AutostartState autostartState(const AutostartProgram & /*program*/)
{
    AutostartState state;
    state.known = true;
    const Judgement judgement = startsAtLogin();
    state.on = judgement.starts;
    state.offReason = judgement.why;
    return state;
}

AutostartState setAutostart(const AutostartProgram &program, bool on)
{
    AutostartState state;
    const SavedEntry before = saveUserEntry();
    bool done = false;
    if (!on) {
        // A system-wide entry needs hiding; otherwise it is enough that the user has none.
        done = systemEntry().empty() ? removeUserEntry(&state.problem) : writeHiddenEntry(&state.problem);
    } else if (program.installed) {
        // The package's entry starts it once the user's override is gone; an
        // entry of its own only where there is no such entry (or it is switched off).
        done = removeUserEntry(&state.problem)
            && (startsAtLogin().starts || writeOwnEntry(program, &state.problem));
    } else {
        done = writeOwnEntry(program, &state.problem);
    }
    // What was written is judged as the desktop will judge it at the next login.
    const Judgement judgement = startsAtLogin();
    state.on = judgement.starts;
    state.offReason = judgement.why;
    state.known = done;
    if (done && state.on != on) {
        state.known = false;
        state.problem = on ? "not switched on: " + judgement.why : "an autostart entry still starts the program";
        // A refused change leaves the user's entry as it was: an entry this
        // desktop refuses might still be started by another.
        std::string ignored;
        if (before.existed)
            writeUserEntry(before.data, &ignored);
        else
            removeUserEntry(&ignored);
        state.on = startsAtLogin().starts;
    }
    return state;
}

}  // namespace platform
