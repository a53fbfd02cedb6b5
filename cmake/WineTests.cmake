# Runs the x86_64 test executables under wine64 in a prefix of their own,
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

# velto_add_wine_test(<target> [RESOURCE_LOCK <name>...] [TIMEOUT <s>])
# One ctest test per test executable; it runs in a scratch folder of its own
# in the build tree, which the tests may use as their current directory.
function(velto_add_wine_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "RESOURCE_LOCK" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(workdir ${CMAKE_BINARY_DIR}/testrun/${target})
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${workdir})
  set_tests_properties(${target} PROPERTIES
    FIXTURES_REQUIRED wineprefix
    ENVIRONMENT "${VELTO_WINE_ENV}"
    TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()
