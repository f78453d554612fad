#pragma once

// Follows the program's name in the shell window's title and in --version.
inline const char *const kVersionText = " v3.0.2.20160104";
