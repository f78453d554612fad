# Windows deployment: `cmake --build <build> --target deploy` gathers the program,
# the link's DLL and every Qt library and plugin they need (windeployqt) into
# <build>/deploy, a folder that is copied to the PC as it is.
if(NOT WIN32)
  return()
endif()

# windeployqt sits beside qmake in the bin folder of the Qt the build uses.
get_target_property(vantor_qmake Qt5::qmake IMPORTED_LOCATION)
get_filename_component(vantor_qt_bin "${vantor_qmake}" DIRECTORY)
find_program(WINDEPLOYQT windeployqt HINTS "${vantor_qt_bin}")
if(NOT WINDEPLOYQT)
  message(WARNING "windeployqt not found in ${vantor_qt_bin}: no deploy target")
  return()
endif()

set(VANTOR_DEPLOY_DIR ${CMAKE_BINARY_DIR}/deploy CACHE PATH "Folder the deploy target fills")

# The toolkit's Chinese catalog is compiled into the program, so Qt's
# translation folder is left out; the tray window needs no OpenGL.
add_custom_target(deploy
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTOR_DEPLOY_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          $<TARGET_FILE:vantor-assistant> $<TARGET_FILE:opslink> ${VANTOR_DEPLOY_DIR}
  COMMAND ${WINDEPLOYQT} $<IF:$<CONFIG:Debug>,--debug,--release>
          --no-translations --no-opengl-sw --no-system-d3d-compiler
          --dir ${VANTOR_DEPLOY_DIR}
          ${VANTOR_DEPLOY_DIR}/$<TARGET_FILE_NAME:vantor-assistant>
  DEPENDS vantor-assistant opslink
  COMMENT "Gathering the program and its Qt libraries in ${VANTOR_DEPLOY_DIR}"
  VERBATIM)
