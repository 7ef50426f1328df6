# The hardening Debian gives the programs it packages, for every build but
# Debug (whose missing optimisation _FORTIFY_SOURCE needs) and the
# sanitizer builds (which check more and differently): checked string and
# memory calls, stack protectors, a position-independent executable, and
# relocations made read-only after the start. The Windows build is left out:
# MinGW-w64's stack protector needs a runtime library the static program
# does not carry, and Windows has its own address randomisation.
if(WIN32 OR KESTRANE_SANITIZE)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
                    "$<$<NOT:$<CONFIG:Debug>>:-fstack-protector-strong>")
add_link_options("$<$<NOT:$<CONFIG:Debug>>:LINKER:-z,relro,-z,now>")
