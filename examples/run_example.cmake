# Runs Kestrane on the copy of the example in DIR and shows the routing file
# before and after.
file(READ "${DIR}/route.cfg" before)
message("---- ${DIR}/route.cfg before:\n${before}")
execute_process(COMMAND "${KESTRANE}" route.cfg NODEX WORKING_DIRECTORY "${DIR}"
                RESULT_VARIABLE status)
file(READ "${DIR}/route.cfg" after)
message("---- ${DIR}/route.cfg after (exit code ${status}):\n${after}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kestrane failed")
endif()
