# Runs the test executables (32- or 64-bit) under wine64 in a prefix of their own,
# inside the build tree (never ~/.wine). A ctest fixture creates the prefix
# on first use, starts a persistent wine server with the prefix's background
# processes before any test runs, and shuts the server down after the last.
#
# The persistent server matters twice: a warm start of a Wine process costs
# about 0.05 s instead of a second, and Wine's background processes, started
# here with their output on /dev/null, never hold a test's output pipe open.

set(VELTO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")
set(VELTO_WINE_ENV
    WINEPREFIX=${VELTO_WINEPREFIX}
    WINEDEBUG=-all
    # No Mono or Gecko: the tests need neither, and wineboot would offer them.
    "WINEDLLOVERRIDES=mscoree,mshtml=")
set(VELTO_WINE_SCRIPT ${CMAKE_SOURCE_DIR}/tests/harness/wineprefix.sh)

add_test(NAME wine.prefix.start COMMAND ${VELTO_WINE_SCRIPT} start ${VELTO_WINEPREFIX})
set_tests_properties(wine.prefix.start PROPERTIES FIXTURES_SETUP wineprefix TIMEOUT 300)
add_test(NAME wine.prefix.stop COMMAND ${VELTO_WINE_SCRIPT} stop ${VELTO_WINEPREFIX})
set_tests_properties(wine.prefix.stop PROPERTIES FIXTURES_CLEANUP wineprefix TIMEOUT 60)

# The stand-in for the download host (tests/server/update_server.py): HTTPS on
# 127.0.0.1:443 with a certificate for "localhost" from a test CA that the
# prefix trusts, HTTP on 127.0.0.1:80, both serving VELTO_SERVER_ROOT. A
# ctest fixture starts it for the tests that ask for it and stops it after
# the last; tests/server/README.md tells how tests publish files and switch
# faults on.
set(VELTO_SERVER_DIR ${CMAKE_BINARY_DIR}/testserver)
set(VELTO_SERVER_ROOT ${VELTO_SERVER_DIR}/root)
# The prefix's drive Z: is the Unix root.
string(REPLACE "/" "\\" VELTO_SERVER_ROOT_WINDOWS "Z:${VELTO_SERVER_ROOT}")
set(VELTO_SERVER_SCRIPT ${CMAKE_SOURCE_DIR}/tests/harness/update-server.sh)

add_executable(trust_root ${CMAKE_SOURCE_DIR}/tests/harness/TrustRoot.cpp)
target_include_directories(trust_root PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(trust_root PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_compile_options(trust_root PRIVATE -Wall -Wextra)
target_link_libraries(trust_root PRIVATE crypt32)
target_link_options(trust_root PRIVATE -municode)

# The setup trusts the CA inside the prefix, so it needs the prefix's wine
# server. The cleanup only stops a Python process and must run even when the
# prefix could not be started, so it does not require the prefix.
add_test(NAME update_server.start
         COMMAND ${VELTO_SERVER_SCRIPT} start ${VELTO_SERVER_DIR} $<TARGET_FILE:trust_root>)
set_tests_properties(update_server.start PROPERTIES
  FIXTURES_SETUP update_server
  FIXTURES_REQUIRED wineprefix
  ENVIRONMENT "${VELTO_WINE_ENV}"
  TIMEOUT 120)
add_test(NAME update_server.stop COMMAND ${VELTO_SERVER_SCRIPT} stop ${VELTO_SERVER_DIR})
set_tests_properties(update_server.stop PROPERTIES FIXTURES_CLEANUP update_server TIMEOUT 60)

# Every test that uses the prefix's Wine runs under tests/harness/wine-test.sh:
# with the Wine environment of scripts/lib/wine.sh, and under a time limit in
# proportion to its own time, past which the test and every process it
# started are killed (a Wine program's processes are not its Unix children,
# so ctest alone would leave them running in the prefix).
#
# SECONDS is what the test takes as x86_64 on an idle two-core machine. The
# limit is a minute more than three times that for x86_64; the i686 tests may
# run through qemu's user-mode emulator, where every process start costs
# about a second and a test that starts dozens of them (the doctor's
# predictions) takes up to nine times as long, so twelve times. ctest's own limit comes
# half a minute later, for a runner that would not end by itself.
set(VELTO_WINE_TEST_RUNNER ${CMAKE_SOURCE_DIR}/tests/harness/wine-test.sh)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(VELTO_WINE_TIME_FACTOR 12)
else()
  set(VELTO_WINE_TIME_FACTOR 3)
endif()
set(VELTO_WINE_DEFAULT_SECONDS 5)

# velto_add_wine_command_test(<name> SECONDS <s> COMMAND <command>...
#                             [WORKING_DIRECTORY <dir>] [GTEST]): a test of
# any command (a script, a test executable with its emulator) that uses
# Wine. GTEST: the command is a GoogleTest program, which must write its
# report to pass (a process that dies under Wine may leave exit code 0).
# The caller may set further properties; ENVIRONMENT must keep
# VELTO_WINE_ENV.
function(velto_add_wine_command_test name)
  cmake_parse_arguments(ARG "GTEST" "SECONDS;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS ${VELTO_WINE_DEFAULT_SECONDS})
  endif()
  math(EXPR limit "60 + ${ARG_SECONDS} * ${VELTO_WINE_TIME_FACTOR}")
  math(EXPR ctest_limit "${limit} + 30")
  set(workdir)
  if(ARG_WORKING_DIRECTORY)
    set(workdir WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  endif()
  set(report)
  if(ARG_GTEST)
    set(report --gtest-xml ${CMAKE_BINARY_DIR}/testrun/reports/${name}.xml)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testrun/reports)
  endif()
  add_test(NAME ${name}
           COMMAND ${VELTO_WINE_TEST_RUNNER} ${report} ${limit} ${ARG_COMMAND} ${workdir})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wineprefix
    ENVIRONMENT "${VELTO_WINE_ENV}"
    TIMEOUT ${ctest_limit})
  # The folder's name as the test's label (ctest -L <folder>). The folder's
  # LABELS property did not reach the tests of the test executables in the
  # Windows trees, so each test carries it itself.
  file(RELATIVE_PATH area ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(TEST ${name} APPEND PROPERTY LABELS ${area})
endfunction()

# velto_add_wine_test(<target> [NEEDS_SERVER] [RESOURCE_LOCK <name>...]
#                     [SECONDS <s>])
# One ctest test per test executable; it runs in a scratch folder of its own
# in the build tree, which the tests may use as their current directory.
# NEEDS_SERVER: the test runs while the update server is up, one such test
# at a time (they share its ports and its root), with VELTO_SERVER_ROOT set
# to the served folder as a Windows path.
function(velto_add_wine_test target)
  cmake_parse_arguments(ARG "NEEDS_SERVER" "SECONDS" "RESOURCE_LOCK" ${ARGN})
  set(fixtures wineprefix)
  set(environment ${VELTO_WINE_ENV})
  set(locks ${ARG_RESOURCE_LOCK})
  if(ARG_NEEDS_SERVER)
    list(APPEND fixtures update_server)
    list(APPEND environment "VELTO_SERVER_ROOT=${VELTO_SERVER_ROOT_WINDOWS}")
    list(APPEND locks update_server)
  endif()
  set(seconds)
  if(ARG_SECONDS)
    set(seconds SECONDS ${ARG_SECONDS})
  endif()
  set(workdir ${CMAKE_BINARY_DIR}/testrun/${target})
  file(MAKE_DIRECTORY ${workdir})
  velto_add_wine_command_test(${target} ${seconds} GTEST
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>
    WORKING_DIRECTORY ${workdir})
  set_tests_properties(${target} PROPERTIES
    FIXTURES_REQUIRED "${fixtures}"
    ENVIRONMENT "${environment}")
  if(locks)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()
