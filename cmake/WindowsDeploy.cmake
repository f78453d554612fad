# Windows deployment: `cmake --build <build> --target deploy` gathers the program,
# its console companion (vantor-assistant.com), the link's DLL and every Qt
# library, Qt plugin and compiler runtime DLL they need into <build>/deploy, a
# folder that is copied to the PC as it is (and from which the MSI is made,
# cmake/WindowsInstaller.cmake).
#
# With a Qt that has windeployqt (Qt's installer for Windows), windeployqt does
# the work. Without one (Qt cross-built on Linux), cmake/CollectDlls.cmake reads
# the import tables of the program, the DLL and the plugins with objdump -p,
# recursively, and copies every DLL that the Qt and compiler folders provide;
# what none of them provides is Windows' own.
if(NOT WIN32)
  return()
endif()

set(VANTOR_DEPLOY_DIR ${CMAKE_BINARY_DIR}/deploy CACHE PATH "Folder the deploy target fills")

# windeployqt sits beside qmake in the bin folder of the Qt the build uses.
get_target_property(vantor_qmake Qt5::qmake IMPORTED_LOCATION)
get_filename_component(vantor_qt_bin "${vantor_qmake}" DIRECTORY)
find_program(WINDEPLOYQT windeployqt HINTS "${vantor_qt_bin}" NO_DEFAULT_PATH)

if(WINDEPLOYQT)
  # The toolkit's Chinese catalog is compiled into the program, so Qt's
  # translation folder is left out; the tray window needs no OpenGL.
  add_custom_target(deploy
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTOR_DEPLOY_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:vantor-assistant> $<TARGET_FILE:vantor-assistant-console> $<TARGET_FILE:opslink>
            ${VANTOR_DEPLOY_DIR}
    COMMAND ${WINDEPLOYQT} $<IF:$<CONFIG:Debug>,--debug,--release>
            --no-translations --no-opengl-sw --no-system-d3d-compiler
            --dir ${VANTOR_DEPLOY_DIR}
            ${VANTOR_DEPLOY_DIR}/$<TARGET_FILE_NAME:vantor-assistant>
    DEPENDS vantor-assistant vantor-assistant-console opslink
    COMMENT "Gathering the program and its Qt libraries in ${VANTOR_DEPLOY_DIR} (windeployqt)"
    VERBATIM)
  return()
endif()

find_program(VANTOR_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump objdump)
if(NOT VANTOR_OBJDUMP)
  message(WARNING "Neither windeployqt nor objdump found: no deploy target")
  return()
endif()

# The plugins the program loads: the Windows platform and the Vista style. It
# reads only PNG images, which Qt Gui reads itself: no image-format plugin.
set(vantor_plugins
  "platforms=$<TARGET_FILE:Qt5::QWindowsIntegrationPlugin>"
  "styles=$<TARGET_FILE:Qt5::QWindowsVistaStylePlugin>")
# Folders searched for the DLLs named in import tables: ours, Qt's, the compiler's.
set(vantor_dll_dirs $<TARGET_FILE_DIR:opslink> ${vantor_qt_bin} ${MINGW_RUNTIME_DIRS})

string(REPLACE ";" "|" vantor_plugins_arg "${vantor_plugins}")
string(REPLACE ";" "|" vantor_dirs_arg "${vantor_dll_dirs}")
add_custom_target(deploy
  COMMAND ${CMAKE_COMMAND}
          -DDEPLOY_DIR=${VANTOR_DEPLOY_DIR}
          "-DPROGRAMS=$<TARGET_FILE:vantor-assistant>|$<TARGET_FILE:vantor-assistant-console>"
          -DLIBRARIES=$<TARGET_FILE:opslink>
          -DPLUGINS=${vantor_plugins_arg}
          -DSEARCH_DIRS=${vantor_dirs_arg}
          -DOBJDUMP=${VANTOR_OBJDUMP}
          -DSTRIP=${CMAKE_STRIP}
          -P ${CMAKE_CURRENT_LIST_DIR}/CollectDlls.cmake
  DEPENDS vantor-assistant vantor-assistant-console opslink
  COMMENT "Gathering the program, its companion and the DLLs they import in ${VANTOR_DEPLOY_DIR}"
  VERBATIM)
