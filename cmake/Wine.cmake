# Runs the Windows test binaries under Wine, in a fresh prefix of the build
# directory's own, quietly: CTest and gtest_discover_tests start every test
# binary through cmake/wine-run.sh.in. A CTest fixture starts one wine
# server for the whole run (each test then starts in milliseconds instead of
# a second and a half) and ends it afterwards.
find_program(KESTRANE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KESTRANE_WINE NAMES wine64 wine REQUIRED)
find_program(KESTRANE_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KESTRANE_WINESERVER NAMES wineserver REQUIRED)
set(KESTRANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

add_test(NAME Wine.Start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --start)
add_test(NAME Wine.Stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
set_tests_properties(Wine.Start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(Wine.Stop PROPERTIES FIXTURES_CLEANUP wine)
set(WINE_FIXTURE FIXTURES_REQUIRED wine)
