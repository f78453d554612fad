// Starting a program the way the desktop would when the user opens it.
#pragma once

#include <string>

namespace platform {

// The ways a requested program can be started.
enum class StartRoute {
    // Directly by this process, with this process's rights (not elevated).
    Direct,
    // Through the desktop shell, as if the user had opened it from the Start
    // Menu: it then runs with the desktop user's rights, not with this
    // process's administrator rights.
    DesktopShell,
    // Directly by this elevated process, because the desktop shell did not
    // answer (another shell, or none running): the program runs elevated.
    DirectWithoutDesktopShell,
};

struct StartChoice {
    StartRoute route = StartRoute::Direct;
    // Whether to say in the launcher log that the desktop shell is missing:
    // only the first time in a run.
    bool reportMissingShell = false;
};

// The choice between the routes. `desktopShellAnswers` counts only for an
// elevated process; `missingShellReported` says whether this run has already
// reported a missing desktop shell.
StartChoice chooseStart(bool elevated, bool desktopShellAnswers, bool missingShellReported);

struct StartOutcome {
    // False when nothing could be started.
    bool started = false;
    // When nothing was started, why: the system's error code and its text
    // ("error 2 (No such file or directory)"), the starter's own words where
    // it gives no code, or kNoReasonGiven.
    std::string failure;
    // One line for the launcher log, or empty when there is nothing to say.
    std::string remark;
};

// The failure of a start whose route reports only success or failure (the
// desktop shell's).
extern const char *const kNoReasonGiven;

// "error <code> (<text>)", the form of a failure the system gave a code for.
std::string systemFailure(long code, const std::string &text);

// Why a direct start through the shell (Windows' ShellExecuteW) failed. The
// system's error when it set one (`lastError` not 0); else the shell's own
// result: 0 and 26 to 32 are its own codes, with texts of their own here,
// while 2, 3, 5, 8 and 11 are the system's codes of the same meaning, told
// with `systemText`, which gives the system's text for a code.
std::string directStartFailure(long result, long lastError, std::string (*systemText)(long code));

// Opens `path` (UTF-8): a shortcut or desktop entry is started as the menu
// would start it, an executable is run without arguments in the current
// directory, any other file is opened with its default handler. Never goes
// through a command shell. May be called from any one thread.
StartOutcome startProgram(const std::string &path);

// The file chooser's filter for executables ("(*.exe)" on Windows, all files elsewhere).
const char *executableFileFilter();

}  // namespace platform
