# Makes the .deb of the build in BUILD_DIR and has lintian check it: any
# error or warning (lintian's default level) fails the test. Without lintian
# there is nothing to check: the test says so and is reported as skipped.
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
execute_process(COMMAND ${LINTIAN} --fail-on error,warning "${deb}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("lintian on ${deb}:\n${out}")
if(NOT status EQUAL 0 OR out MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian found errors or warnings (exit status ${status}):\n${out}${err}")
endif()
