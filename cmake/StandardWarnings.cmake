# The project's warnings, as one interface target that every target of the
# project gets through kestrane_core. KESTRANE_WARNINGS_AS_ERRORS makes them
# errors (CI turns it on, through the environment, since the README's
# workflows take no options).
include(${CMAKE_CURRENT_LIST_DIR}/OptionFromEnvironment.cmake)
option_from_environment(KESTRANE_WARNINGS_AS_ERRORS "Treat the project's warnings as errors")

add_library(kestrane_warnings INTERFACE)
target_compile_options(kestrane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${KESTRANE_WARNINGS_AS_ERRORS}>:-Werror>)

# GCC 12 warns of overlapping copies inside std::string's own code at -O3
# where there are none (its bug 105329, fixed in GCC 13), in the Release
# build of the benchmark among others.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kestrane_warnings INTERFACE -Wno-restrict)
endif()
