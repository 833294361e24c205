# libFuzzer targets live beside the parsers they exercise (fuzz_*.cpp).
#
# q72_add_fuzz_target(NAME <name> SOURCES <files...>) in the parser's folder:
#   with -DQ72_FUZZ=ON (clang only) builds <name> as a libFuzzer executable;
#   always remembers its sources so the test suite can run it.
# q72_add_fuzz_test(NAME <name> [SECONDS <s>]) in the tests folder: a ctest
#   that builds the target with clang++ and runs it briefly; it is skipped
#   where clang++ is missing, so g++-only machines still pass.
# (The Q72_FUZZ option itself is declared in the top-level CMakeLists.txt.)

function(q72_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "SOURCES" ${ARGN})
  set(_abs "")
  foreach(s ${F_SOURCES})
    get_filename_component(_p ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _abs ${_p})
  endforeach()
  set_property(GLOBAL PROPERTY Q72_FUZZ_SOURCES_${F_NAME} "${_abs}")
  if(Q72_FUZZ)
    add_executable(${F_NAME} ${_abs})
    target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endfunction()

function(q72_add_fuzz_test)
  cmake_parse_arguments(F "" "NAME;SECONDS" "" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  get_property(_srcs GLOBAL PROPERTY Q72_FUZZ_SOURCES_${F_NAME})
  if(NOT _srcs)
    message(FATAL_ERROR "q72_add_fuzz_test: no fuzz target ${F_NAME}")
  endif()
  add_test(NAME ${F_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run_fuzz ${F_NAME} ${F_SECONDS}
            ${CMAKE_BINARY_DIR}/fuzz-ci ${PROJECT_SOURCE_DIR} ${_srcs})
  # The clang++ build of the target, then the run.
  math(EXPR _quiet "${F_SECONDS} + 120")
  q72_test_timeout(_limit ${_quiet})
  set_tests_properties(${F_NAME} PROPERTIES LABELS unit TIMEOUT ${_limit} SKIP_RETURN_CODE 77)
endfunction()
