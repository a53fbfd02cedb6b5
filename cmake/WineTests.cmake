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

# velto_add_wine_test(<target> [NEEDS_SERVER] [RESOURCE_LOCK <name>...] [TIMEOUT <s>])
# One ctest test per test executable; it runs in a scratch folder of its own
# in the build tree, which the tests may use as their current directory.
# NEEDS_SERVER: the test runs while the update server is up, one such test
# at a time (they share its ports and its root), with VELTO_SERVER_ROOT set
# to the served folder as a Windows path.
#
# The i686 tests run under the 32-bit Wine through user-mode emulation, where
# Wine's socket layer now and then leaves a thread waiting for good (see
# README.md); a shorter limit there makes such a hang cheap to retry
# (scripts/test.sh), and every test still takes a fraction of it.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(VELTO_WINE_TEST_TIMEOUT 150)
else()
  set(VELTO_WINE_TEST_TIMEOUT 300)
endif()
function(velto_add_wine_test target)
  cmake_parse_arguments(ARG "NEEDS_SERVER" "TIMEOUT" "RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${VELTO_WINE_TEST_TIMEOUT})
  endif()
  set(fixtures wineprefix)
  set(environment ${VELTO_WINE_ENV})
  set(locks ${ARG_RESOURCE_LOCK})
  if(ARG_NEEDS_SERVER)
    list(APPEND fixtures update_server)
    list(APPEND environment "VELTO_SERVER_ROOT=${VELTO_SERVER_ROOT_WINDOWS}")
    list(APPEND locks update_server)
  endif()
  set(workdir ${CMAKE_BINARY_DIR}/testrun/${target})
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${workdir})
  set_tests_properties(${target} PROPERTIES
    FIXTURES_REQUIRED "${fixtures}"
    ENVIRONMENT "${environment}"
    TIMEOUT ${ARG_TIMEOUT})
  if(locks)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()
