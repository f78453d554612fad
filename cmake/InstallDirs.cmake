# Installed like other Debian software: under /usr unless told otherwise, so
# that GNUInstallDirs picks the architecture's library folder (lib/<multiarch>)
# and /etc for the autostart entry.
#
# A build folder configured before this rule holds CMake's old default
# /usr/local in its cache; it moves to /usr once. A prefix given on the command
# line of a first configure is kept.
if(NOT WIN32 AND NOT DEFINED CACHE{VANTOR_INSTALL_PREFIX_CHECKED})
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
     (CMAKE_INSTALL_PREFIX STREQUAL "/usr/local" AND DEFINED CACHE{VANTOR_BUILD_TESTS}))
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install path prefix" FORCE)
  endif()
  set(VANTOR_INSTALL_PREFIX_CHECKED ON CACHE INTERNAL "The install prefix default was applied")
endif()
include(GNUInstallDirs)
