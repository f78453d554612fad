# Writes the installer's WiX source from packaging/vantor-assistant.wxs.in and the
# files of a deploy folder, then builds the MSI with wixl (run with cmake -P by
# the msi target of WindowsInstaller.cmake):
#   DEPLOY_DIR  the folder whose files are installed, sub-folders (platforms/, styles/) kept
#   TEMPLATE    the .wxs.in;  WXS  the .wxs written;  MSI  the installer written
#   VERSION     the product version (major.minor.build)
#   WIXL        the wixl program
# Every file is a component of its own whose key is the file; its GUID is made
# by wixl from the component's place ("*").
cmake_minimum_required(VERSION 3.16)
foreach(var DEPLOY_DIR TEMPLATE WXS MSI VERSION WIXL)
  if(NOT ${var})
    message(FATAL_ERROR "MakeMsi.cmake: ${var} not set")
  endif()
endforeach()

# An identifier for WiX: letters, digits, "_" and "."; unique per relative path.
function(wix_id out prefix relative)
  string(MAKE_C_IDENTIFIER "${relative}" id)
  string(MD5 hash "${relative}")
  string(SUBSTRING "${hash}" 0 8 hash)
  string(SUBSTRING "${id}" 0 50 id)
  set(${out} "${prefix}${id}_${hash}" PARENT_SCOPE)
endfunction()

# Files directly in DIR become components; each sub-folder a <Directory> of its own.
function(wix_directory dir relative indent files_var refs_var)
  set(files "")
  set(refs "")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT entries)
  foreach(name IN LISTS entries)
    if(relative)
      set(rel "${relative}/${name}")
    else()
      set(rel "${name}")
    endif()
    if(IS_DIRECTORY "${dir}/${name}")
      wix_id(dir_id "d_" "${rel}")
      wix_directory("${dir}/${name}" "${rel}" "${indent}  " sub_files sub_refs)
      string(APPEND files "${indent}<Directory Id=\"${dir_id}\" Name=\"${name}\">\n${sub_files}${indent}</Directory>\n")
      string(APPEND refs "${sub_refs}")
    else()
      wix_id(id "c_" "${rel}")
      string(APPEND files "${indent}<Component Id=\"${id}\" Guid=\"*\" Win64=\"yes\">\n")
      string(APPEND files "${indent}  <File Id=\"f${id}\" Name=\"${name}\" Source=\"${rel}\" KeyPath=\"yes\"/>\n")
      string(APPEND files "${indent}</Component>\n")
      string(APPEND refs "      <ComponentRef Id=\"${id}\"/>\n")
    endif()
  endforeach()
  set(${files_var} "${files}" PARENT_SCOPE)
  set(${refs_var} "${refs}" PARENT_SCOPE)
endfunction()

foreach(executable vantor-assistant.exe vantor-assistant.com)
  if(NOT EXISTS "${DEPLOY_DIR}/${executable}")
    message(FATAL_ERROR "${DEPLOY_DIR} holds no ${executable}: build the deploy target first")
  endif()
endforeach()
wix_directory("${DEPLOY_DIR}" "" "          " MSI_FILES MSI_COMPONENT_REFS)
# The program's file, which the custom actions run (--autostart on|off).
wix_id(program_component "c_" "vantor-assistant.exe")
set(MSI_PROGRAM_FILE_ID "f${program_component}")
string(REGEX REPLACE "\n$" "" MSI_FILES "${MSI_FILES}")
string(REGEX REPLACE "\n$" "" MSI_COMPONENT_REFS "${MSI_COMPONENT_REFS}")
set(MSI_VERSION "${VERSION}")
# The first version above this one that Windows Installer tells apart from it:
# the next build number (it compares major.minor.build only).
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" version_fields "${VERSION}")
if(NOT version_fields)
  message(FATAL_ERROR "MakeMsi.cmake: VERSION ${VERSION} is not major.minor.build")
endif()
math(EXPR next_build "${CMAKE_MATCH_3} + 1")
set(MSI_NEXT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_build}")
configure_file("${TEMPLATE}" "${WXS}" @ONLY)

# wixl finds the sources relative to its working directory, not by absolute path.
execute_process(COMMAND "${WIXL}" -a x64 -o "${MSI}" "${WXS}"
                WORKING_DIRECTORY "${DEPLOY_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl failed (${result}) on ${WXS}")
endif()
