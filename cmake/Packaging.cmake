# Installing on Linux, and the Debian package made of it: `cpack -G DEB` in the
# build folder writes vantor-assistant_<version>_amd64.deb. The install rules of
# every target live here and name the targets; the folders that define them
# have none.
if(WIN32)
  return()
endif()

set(vantor_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(VANTOR_PACKAGE_MAINTAINER "Vantor Assistant maintainers <vantor-assistant@vantor.example>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")

# The installed files. The build-tree binaries keep a RUNPATH into build/bin;
# the install step drops it (CMAKE_INSTALL_RPATH is empty), because the library
# lands in a folder the dynamic loader searches anyway.
install(TARGETS vantor-assistant display-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Only the run-time files: libopslink.so.N and what it points to. The bare
# libopslink.so link is for building against the library, which nobody outside
# the project does.
install(TARGETS opslink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)

install(FILES ${vantor_packaging}/vantor-assistant.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The program's icon at each size it is drawn at, so that a desktop scaled to
# 200 % or 300 % takes a larger drawing instead of enlarging a small one.
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/img/icon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME vantor-assistant.png)
endforeach()
# Start at every login. /etc/xdg even when the prefix is /usr (GNUInstallDirs
# maps that prefix's sysconfdir to /etc).
set(vantor_autostart_dir ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
install(FILES ${vantor_packaging}/vantor-assistant-autostart.desktop
        DESTINATION ${vantor_autostart_dir}
        RENAME vantor-assistant.desktop)

# Debian wants manual pages, a copyright file and a changelog, the last two in
# the documentation folder; manual pages and changelog compressed as Debian does.
set(vantor_packaging_out ${PROJECT_BINARY_DIR}/packaging)
function(vantor_gzip source target)
  configure_file(${source} ${vantor_packaging_out}/${target} @ONLY)
  execute_process(COMMAND gzip -9 -n -f ${vantor_packaging_out}/${target}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${vantor_packaging_out}/${target}")
  endif()
endfunction()

vantor_gzip(${vantor_packaging}/vantor-assistant.1 vantor-assistant.1)
vantor_gzip(${vantor_packaging}/display-sim.1 display-sim.1)
install(FILES ${vantor_packaging_out}/vantor-assistant.1.gz ${vantor_packaging_out}/display-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

string(TIMESTAMP vantor_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
vantor_gzip(${vantor_packaging}/changelog.in changelog)
install(FILES ${vantor_packaging}/copyright ${vantor_packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantor-assistant)

# The autostart entry lives in /etc, so dpkg keeps a user's change to it.
file(WRITE ${vantor_packaging_out}/conffiles
     "${vantor_autostart_dir}/vantor-assistant.desktop\n")

# Installing (and so cpack) takes what the build made and builds nothing
# itself: the whole tree with its tests is slow to walk, and the package check
# runs inside a finished build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor-assistant)
set(CPACK_PACKAGE_VENDOR "Vantor")
set(CPACK_PACKAGE_CONTACT "${VANTOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lets a large display start programs on its PC module")
set(CPACK_PACKAGE_DESCRIPTION
"Vantor Assistant is a tray utility for a PC module plugged into a large
display, joined to the display's controller by a serial line. At start it
finds the port on which the display answers, lists the computer's programs,
sends the names the user selects to the display, and starts a program when
the display asks for it by name. English and Simplified Chinese interface.
It starts at every login.

The package also holds display-sim, a simulated display for trying the
program and testing a serial line without the display.")
# Install where the program was configured for, so that what it was built to
# expect and what the package holds agree.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the link library in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
# A shlibs file, as for any library in the loader's path.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg's ldconfig trigger refreshes the loader's cache after the library comes
# or goes (CPack would otherwise only call ldconfig from maintainer scripts).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${vantor_packaging_out}/conffiles ${vantor_packaging}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
