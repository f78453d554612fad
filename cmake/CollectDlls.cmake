# Fills a deploy folder for Windows from import tables (run with cmake -P by the
# deploy target of WindowsDeploy.cmake):
#   DEPLOY_DIR   the folder, emptied first
#   PROGRAMS     our executables ("|"-separated: the program and its console
#                companion);  LIBRARIES  our own DLLs ("|"-separated)
#   PLUGINS      SUBDIR=PATH pairs ("|"-separated): Qt plugins, copied into SUBDIR
#   SEARCH_DIRS  folders that provide DLLs ("|"-separated); a name may occur in one only
#   OBJDUMP      an objdump that reads PE files
#   STRIP        optional: a strip for PE files, which takes the debugging
#                information out of the copied DLLs (the compiler's libstdc++
#                carries 20 MB of it)
# CMake's file(GET_RUNTIME_DEPENDENCIES) reads each file's import table with
# `objdump -p`, and those of the DLLs it finds, recursively. A DLL found in none
# of SEARCH_DIRS belongs to Windows (KERNEL32.dll, USER32.dll, …) and is listed,
# not copied.
cmake_minimum_required(VERSION 3.16)
foreach(var DEPLOY_DIR PROGRAMS PLUGINS SEARCH_DIRS OBJDUMP)
  if(NOT ${var})
    message(FATAL_ERROR "CollectDlls.cmake: ${var} not set")
  endif()
endforeach()
string(REPLACE "|" ";" programs "${PROGRAMS}")
string(REPLACE "|" ";" libraries "${LIBRARIES}")
string(REPLACE "|" ";" plugins "${PLUGINS}")
string(REPLACE "|" ";" search_dirs "${SEARCH_DIRS}")

file(REMOVE_RECURSE "${DEPLOY_DIR}")
file(MAKE_DIRECTORY "${DEPLOY_DIR}")
file(COPY ${programs} ${libraries} DESTINATION "${DEPLOY_DIR}")

set(plugin_files)
foreach(pair IN LISTS plugins)
  string(REGEX MATCH "^([^=]+)=(.+)$" unused "${pair}")
  file(COPY "${CMAKE_MATCH_2}" DESTINATION "${DEPLOY_DIR}/${CMAKE_MATCH_1}")
  list(APPEND plugin_files "${CMAKE_MATCH_2}")
endforeach()

# Windows looks DLL names up without regard to case, and CMake asks for them in
# lower case ("qt5core.dll"); on a case-sensitive file system the search folders
# are therefore offered as one folder of lower-case links to their DLLs.
set(index_dir "${DEPLOY_DIR}.dll-index")
file(REMOVE_RECURSE "${index_dir}")
file(MAKE_DIRECTORY "${index_dir}")
foreach(dir IN LISTS search_dirs)
  file(GLOB dlls "${dir}/*.dll" "${dir}/*.DLL")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" lower)
    if(EXISTS "${index_dir}/${lower}")
      file(READ_SYMLINK "${index_dir}/${lower}" earlier)
      message(FATAL_ERROR "${name} is in two search folders: ${earlier} and ${dll}")
    endif()
    file(CREATE_LINK "${dll}" "${index_dir}/${lower}" SYMBOLIC)
  endforeach()
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${programs}
  LIBRARIES ${libraries}
  MODULES ${plugin_files}
  DIRECTORIES "${index_dir}"
  # API sets are names the Windows loader resolves itself.
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflicting)

set(copied)
# A DLL beside the program or a library is found there directly, the others through the index.
foreach(dll IN LISTS resolved)
  if(IS_SYMLINK "${dll}")
    file(READ_SYMLINK "${dll}" dll)
  endif()
  file(COPY "${dll}" DESTINATION "${DEPLOY_DIR}")
  get_filename_component(name "${dll}" NAME)
  if(STRIP)
    execute_process(COMMAND "${STRIP}" --strip-debug "${DEPLOY_DIR}/${name}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(APPEND copied "${name}")
endforeach()
file(REMOVE_RECURSE "${index_dir}")

set(resolved ${copied})
list(SORT resolved CASE INSENSITIVE)
list(SORT unresolved CASE INSENSITIVE)
string(REPLACE ";" " " copied_text "${resolved}")
string(REPLACE ";" " " system_text "${unresolved}")
message(STATUS "Copied from import tables: ${copied_text}")
message(STATUS "Left to Windows: ${system_text}")
