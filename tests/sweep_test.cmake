# The Linux build's route_sweep through both builds: kestrane and
# kestrane.exe (under Wine) on the same routing files of random size and
# content, from one seed, on the same index.
#
#   cmake -DSWEEP=... -DLINUX_KESTRANE=... -DWINDOWS_KESTRANE=... -DWINE=...
#         -DSEED=... -DCASES=... -DWORK_DIR=... -P sweep_test.cmake
# Without the Linux build it says so with the marker "KESTRANE-TEST-SKIPPED"
# before it runs anything, so that CTest reports it as skipped.
if(NOT EXISTS "${SWEEP}" OR NOT EXISTS "${LINUX_KESTRANE}")
  message("KESTRANE-TEST-SKIPPED: no Linux build with route_sweep at ${SWEEP} "
          "(cmake --workflow --preset test first)")
  return()
endif()
execute_process(COMMAND "${SWEEP}" --seed ${SEED} --cases ${CASES} --jobs 4
                        --linux "${LINUX_KESTRANE}" --windows "${WINDOWS_KESTRANE}" --wine "${WINE}"
                        --work "${WORK_DIR}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the builds did not agree on every case (route_sweep ended with ${status})")
endif()
