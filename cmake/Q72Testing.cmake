find_package(GTest REQUIRED)
include(CTest)

set(Q72_SANDBOX ${PROJECT_SOURCE_DIR}/tests/support/sandbox)

# A test's TIMEOUT is a guard against a hang, sized for the test alone on a
# quiet machine. A sanitizer build run beside a parallel compile (shared CI
# machines) runs every test several times slower, and a guard that fires
# there reports a hang that is not one: ctest applies this many times the
# given limit.
set(Q72_TEST_TIMEOUT_FACTOR 3 CACHE STRING "Factor ctest applies to every test's own time limit")

# q72_test_timeout(<out-var> <seconds>): the limit ctest applies for a test
# that needs at most <seconds> on a quiet machine.
function(q72_test_timeout out seconds)
  math(EXPR _limit "${seconds} * ${Q72_TEST_TIMEOUT_FACTOR}")
  set(${out} ${_limit} PARENT_SCOPE)
endfunction()

# q72_heavy_test(<name> PROCESSORS <n> [FLOOD])
#   For a test that keeps several cores busy: ctest counts it as <n> of its
#   --parallel slots, so the tests beside it, the window tests among them, are
#   not starved. A FLOOD test (dnsperf against an engine) measures what the
#   engine keeps up with, so no two of them run at once.
function(q72_heavy_test name)
  cmake_parse_arguments(H "FLOOD" "PROCESSORS" "" ${ARGN})
  set_tests_properties(${name} PROPERTIES PROCESSORS ${H_PROCESSORS})
  if(H_FLOOD)
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK q72_dns_flood)
  endif()
endfunction()

# q72_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>]
#              [LABEL unit|sandbox|gui] [TIMEOUT <s>] [ARGS <args...>])
# Tests labelled sandbox or gui run through the sandbox launcher: a fresh
# network and mount namespace, a fresh HOME and the stand-in programs on PATH.
function(q72_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_LABEL STREQUAL "unit")
    set(_main GTest::gtest_main)
  else()
    set(_main q72_sandbox_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} q72_test_support GTest::gtest GTest::gmock ${_main})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_LABEL STREQUAL "unit")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
  else()
    add_test(NAME ${T_NAME} COMMAND ${Q72_SANDBOX} $<TARGET_FILE:${T_NAME}> ${T_ARGS})
  endif()
  q72_test_timeout(_limit ${T_TIMEOUT})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${_limit}
    ENVIRONMENT "Q72_SOURCE_DIR=${PROJECT_SOURCE_DIR};Q72_BIN_DIR=${Q72_OUT_DIR};Q72_TEST_DIR=${CMAKE_BINARY_DIR}/tests")
  if(Q72_TSAN)
    set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
  endif()
endfunction()

# q72_add_script_test(NAME <name> COMMAND <cmd...> [LABEL ...] [TIMEOUT s])
function(q72_add_script_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_LABEL STREQUAL "unit")
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  else()
    add_test(NAME ${T_NAME} COMMAND ${Q72_SANDBOX} ${T_COMMAND})
  endif()
  q72_test_timeout(_limit ${T_TIMEOUT})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${_limit}
    ENVIRONMENT "Q72_SOURCE_DIR=${PROJECT_SOURCE_DIR};Q72_BIN_DIR=${Q72_OUT_DIR};Q72_TEST_DIR=${CMAKE_BINARY_DIR}/tests")
endfunction()
