# The Windows installer: `cmake --build <build> --target msi` makes
# <build>/vantor-assistant-<version>-x64.msi from the deploy folder with wixl
# (Debian package wixl, from msitools): per-machine, into Program Files.
if(NOT WIN32 OR NOT TARGET deploy)
  return()
endif()
find_program(WIXL wixl)
if(NOT WIXL)
  message(STATUS "wixl not found: no msi target (scripts/install-deps.sh --windows installs it)")
  return()
endif()

# The installer carries the program's version: the one its window title shows.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/version/version.h title_version REGEX "kVersionText = ")
if(NOT title_version MATCHES "\" v${PROJECT_VERSION}\\.")
  message(FATAL_ERROR "The window title's version (${title_version}) does not begin with "
                      "the project's version ${PROJECT_VERSION}")
endif()

set(VANTOR_MSI ${CMAKE_BINARY_DIR}/vantor-assistant-${PROJECT_VERSION}-x64.msi)
add_custom_target(msi
  COMMAND ${CMAKE_COMMAND}
          -DDEPLOY_DIR=${VANTOR_DEPLOY_DIR}
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/vantor-assistant.wxs.in
          -DWXS=${CMAKE_BINARY_DIR}/vantor-assistant.wxs
          -DMSI=${VANTOR_MSI}
          -DVERSION=${PROJECT_VERSION}
          -DWIXL=${WIXL}
          -P ${CMAKE_CURRENT_LIST_DIR}/MakeMsi.cmake
  COMMENT "Making ${VANTOR_MSI}"
  VERBATIM)
add_dependencies(msi deploy)
