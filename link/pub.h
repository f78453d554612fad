// The link's process-wide utilities: its diagnostic log, clocks, the running
// directory, trimming, the version text and the INI value reader.
#pragma once

#include <QtGlobal>

#include "opslink_export.h"

// Levels: 2 version, 3 errors, 6 information, 7 data trace.
// Lines go to "<running dir>/debug_opscom.txt"; the running directory
// defaults to "<working dir>/opscontrol", which is never created.
OPSLINK_EXPORT void Pub_WriteLog(const char *function, int level, const char *format, ...)
    Q_ATTRIBUTE_FORMAT_PRINTF(3, 4);

// The port the calling thread works on, for the log: while more than one
// port is open, a line of that thread that does not name its port ends with
// " [COMn]". An empty name (the default) adds nothing.
OPSLINK_EXPORT void Pub_SetLogPort(const char *name);
// Counts the ports open in the process: +1 when one opens, -1 when it closes.
OPSLINK_EXPORT void Pub_CountOpenPort(int change);

OPSLINK_EXPORT int Pub_GetMsOfDay();
// Milliseconds on a monotonic clock (for time-outs; never jumps).
OPSLINK_EXPORT long long Pub_GetMonotonicMs();
// The working directory as Qt reports it (forward slashes), UTF-8. False when it does not fit.
OPSLINK_EXPORT bool Pub_GetRunningDir(char *out, int size);
OPSLINK_EXPORT void Pub_TrimString(char *text);
OPSLINK_EXPORT void Pub_Sleep(int ms);
OPSLINK_EXPORT void Pub_ParseBuildDate(const char *date, int *year, int *month, int *day);
OPSLINK_EXPORT void Pub_GetVersion(char *out, int size);
// `key` is "SECTION/entry". 0 value set; -1 absent (or the number -1); -11 bad arguments or no file.
OPSLINK_EXPORT int Pub_GetValueBySectionName(const char *key, char *value, int valueSize,
                                             const char *path);

// The log's process-wide settings.
OPSLINK_EXPORT int Pub_GetLogLevel();
OPSLINK_EXPORT void Pub_SetLogLevel(int level);
OPSLINK_EXPORT void Pub_SetRunningDir(const char *dir);
// Closes the log file and forgets the running directory (tests start afresh).
OPSLINK_EXPORT void Pub_ResetLog();
