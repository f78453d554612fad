# Included by the main build: builds the fuzz targets with clang as a
# sub-build, then the tests run each target briefly and replay the seeds and
# the regression cases.
option(VANTOR_FUZZ "Build the fuzz targets (clang, libFuzzer) and run them as tests" ON)
if(NOT VANTOR_FUZZ OR NOT VANTOR_BUILD_TESTS OR WIN32)
  return()
endif()

find_program(VANTOR_FUZZ_CC NAMES clang-14 clang)
find_program(VANTOR_FUZZ_CXX NAMES clang++-14 clang++)
if(NOT VANTOR_FUZZ_CC OR NOT VANTOR_FUZZ_CXX)
  message(WARNING "clang not found: no fuzz tests (scripts/install-deps.sh installs it)")
  return()
endif()

include(ExternalProject)
set(VANTOR_FUZZ_BUILD ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(fuzz_targets
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${VANTOR_FUZZ_BUILD}
  CMAKE_ARGS -DCMAKE_C_COMPILER=${VANTOR_FUZZ_CC} -DCMAKE_CXX_COMPILER=${VANTOR_FUZZ_CXX}
             -DCMAKE_BUILD_TYPE=RelWithDebInfo
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

# About 30 s in all: four targets, 7 s each.
add_test(NAME fuzz COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh 7)
add_test(NAME fuzz_regressions COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh --replay)
set_tests_properties(fuzz fuzz_regressions PROPERTIES
  ENVIRONMENT "VANTOR_FUZZ_BUILD=${VANTOR_FUZZ_BUILD}" TIMEOUT 300)
set_tests_properties(fuzz PROPERTIES LABELS fuzz)
