# Makes the .deb of the build in BUILD_DIR and has lintian check it: any
# error, warning or pedantic tag, experimental or not, fails the test (what
# remains stands in the package's overrides, each with its reason). Without
# lintian there is nothing to check: the test says so and is reported as
# skipped.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P lintian_test.cmake
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("KESTRANE-TEST-SKIPPED: lintian is not installed (Debian package lintian)")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B "${WORK_DIR}"
                        --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB deb "${WORK_DIR}/*.deb")
if(NOT status EQUAL 0 OR NOT deb)
  message(FATAL_ERROR "cpack made no .deb (${status}):\n${out}")
endif()
# Experimental tags (X:) count too: a pedantic one stands among them.
# Informational ones (I:) are shown in the log, not counted.
execute_process(COMMAND ${LINTIAN} --pedantic --display-info --display-experimental
                        --fail-on error,warning,pedantic "${deb}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("lintian on ${deb}:\n${out}")
if(NOT status EQUAL 0 OR out MATCHES "(^|\n)[EWPX]: ")
  message(FATAL_ERROR "lintian found errors, warnings or pedantic tags (exit status ${status}):\n"
                      "${out}${err}")
endif()
