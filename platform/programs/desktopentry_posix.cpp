/*
 * Splits Exec lines with GLib's shell parser and looks their programs up on PATH. A refusal is
 * explained in two stages: GIO's loader decides, and only when it yields no entry is the file read
 * again as a key file to find the reason, first in the file itself, then in TryExec, then in Exec.
 * GLib's strings are copied before they are freed, so callers receive plain std::string values.
 */
#include "desktopentry_posix.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <memory>

namespace platform {
namespace desktopentry {

std::vector<std::string> execWords(const std::string &exec)
{
    std::string line;
    line.reserve(exec.size());
    for (std::size_t i = 0; i < exec.size(); ++i) {
        line += exec[i];
        // Skipping the second sign keeps a pair from being read twice: "100%%" becomes "100%",
        // "%%%%" becomes "%%", and "%f" stays.
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%')
            ++i;
    }
    std::vector<std::string> words;
    gchar **argv = nullptr;
    if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr))
        return words;
    for (gchar **word = argv; *word; ++word)
        words.emplace_back(*word);
    g_strfreev(argv);
    return words;
}

std::string execProgram(const std::string &exec)
{
    const std::vector<std::string> words = execWords(exec);
    if (words.empty())
        return std::string();
    gchar *found = g_find_program_in_path(words.front().c_str());
    if (!found)
        return std::string();
    std::string program = found;
    g_free(found);
    return program;
}

namespace {

bool found(const char *program)
{
    gchar *path = g_find_program_in_path(program);
    g_free(path);
    // The freed pointer is only compared with null, never read.
    return path != nullptr;
}

// What the loader says about the Exec line itself, word by word as it stands.
std::string execRefusal(GKeyFile *file)
{
    gchar *exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (!exec)
        return std::string();
    std::string why;
    gchar **argv = nullptr;
    // A successful parse gives at least one word, as GLib treats a blank line as an error, so
    // argv[0] exists below. After a failure argv is still null, which g_strfreev accepts.
    if (!g_shell_parse_argv(exec, nullptr, &argv, nullptr))
        why = std::string("its Exec line does not split into words: ") + exec;
    else if (!found(argv[0]))
        why = std::string("its program ") + argv[0] + " is not found";
    g_strfreev(argv);
    g_free(exec);
    return why;
}

}  // namespace

std::string refusal(const std::string &path)
{
    if (GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(path.c_str())) {
        g_object_unref(info);
        return std::string();
    }
    std::unique_ptr<GKeyFile, void (*)(GKeyFile *)> file(g_key_file_new(), g_key_file_free);
    GError *error = nullptr;
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
        const std::string why = error->message;
        g_error_free(error);
        return why;
    }
    if (gchar *tryExec = g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP,
                                               G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr)) {
        const std::string program = tryExec;
        g_free(tryExec);
        if (!found(program.c_str()))
            return "its TryExec program " + program + " is not found";
    }
    const std::string why = execRefusal(file.get());
    // No reason is found when, for example, the Exec key is missing, so a general sentence keeps
    // the result from being empty, which would mean the entry loads.
    return why.empty() ? std::string("it is not an application entry the desktop loads") : why;
}

}  // namespace desktopentry
}  // namespace platform
