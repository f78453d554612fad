# Writes the header that names the commit a build is made from: its hash and
# its commit date, as git reports them for SOURCE_DIR, or "unknown" for a tree
# without .git (an unpacked source archive; a tree inside another checkout
# must not take that checkout's commit). Run with `cmake -P` at every build;
# the header is rewritten only when its text changes, so that an unchanged
# commit rebuilds nothing. The build's own time is never written: two builds
# of one commit give the same bytes.
#
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<header> -P BuildCommit.cmake
set(hash "unknown")
set(date "unknown")
if(EXISTS "${SOURCE_DIR}/.git")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" log -1 --format=%H%n%cI
      OUTPUT_VARIABLE out
      RESULT_VARIABLE result
      ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0 AND out MATCHES "^([0-9a-f]+)\n(.+)$")
      set(hash "${CMAKE_MATCH_1}")
      set(date "${CMAKE_MATCH_2}")
    endif()
  endif()
endif()

set(text "#pragma once

// Generated at every build from the source tree's commit; see cmake/BuildCommit.cmake.
inline const char *const kBuildCommit = \"${hash}\";
inline const char *const kBuildCommitDate = \"${date}\";
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
