# The README's monitoring plugin (the script check_kestrane), taken from
# the README as it stands and run on a copy of the example against the
# build's program: each of --check's answers becomes the plugin's state,
# with the --verbose line, the failure's line or the exit code as its text.
#
#   cmake -DREADME=... -DEXAMPLES=... -DKESTRANE=... -DWORK_DIR=... -P monitoring_recipe_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/test_script.cmake)
start_test_script(README EXAMPLES KESTRANE WORK_DIR)

file(READ "${README}" readme)
string(FIND "${readme}" "```sh\n#!/bin/sh\n# check_kestrane " start)
if(start LESS 0)
  message(FATAL_ERROR "the README has no check_kestrane script")
endif()
math(EXPR start "${start} + 6")
string(SUBSTRING "${readme}" ${start} -1 script)
string(FIND "${script}" "\n```" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${script}" 0 ${end} script)
set(plugin "${WORK_DIR}/check_kestrane")
file(WRITE "${plugin}" "${script}")

# The example's files keep their times: a nodelist that stood still.
file(COPY "${EXAMPLES}/route.cfg" "${EXAMPLES}/NODEX.DAT" "${EXAMPLES}/NODEX.NDX"
     DESTINATION "${WORK_DIR}")
set(route "${WORK_DIR}/route.cfg")
set(base "${WORK_DIR}/NODEX")
set(ENV{KESTRANE} "${KESTRANE}")

function(expect_plugin what expected_status pattern)
  execute_process(COMMAND sh "${plugin}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status OR NOT out MATCHES "${pattern}" OR NOT err STREQUAL "")
    message(SEND_ERROR "${what}: the plugin exited with ${status} (not ${expected_status}) and "
                       "said\n${out}${err}\nnot matching ${pattern}")
  endif()
endfunction()

string(REGEX REPLACE "([.+])" "\\\\\\1" route_pattern "${route}")
string(REGEX REPLACE "([.+])" "\\\\\\1" dir_pattern "${WORK_DIR}")
set(counts "[0-9]+ hub lines? rewritten, [0-9]+ unchanged, [0-9]+ left alone; [0-9]+ warnings?; no waits")
expect_plugin("a routing file that a run would change" 1
              "^KESTRANE WARNING - kestrane: ${route_pattern}: ${counts}; a run would replace it\n$"
              "${route}" "${base}")
execute_process(COMMAND "${KESTRANE}" "${route}" "${base}" OUTPUT_QUIET ERROR_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
expect_plugin("an up-to-date routing file" 0
              "^KESTRANE OK - kestrane: ${route_pattern}: ${counts}; up to date\n$"
              "${route}" "${base}")
expect_plugin("a missing nodelist" 2
              "^KESTRANE CRITICAL - kestrane: ${dir_pattern}/OTHER\\.DAT: No such file or directory\n$"
              "${route}" "${WORK_DIR}/OTHER")
# Neither of --check's answers: a program that is not there.
set(ENV{KESTRANE} "${WORK_DIR}/missing")
execute_process(COMMAND sh "${plugin}" "${route}" "${base}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_QUIET)
if(NOT status EQUAL 3 OR NOT out STREQUAL "KESTRANE UNKNOWN - kestrane --check exited with 127\n")
  message(SEND_ERROR "no program: the plugin exited with ${status} and said\n${out}")
endif()
