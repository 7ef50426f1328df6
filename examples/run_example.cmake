# Compiles the example nodelist into NODEX.DAT/NODEX.NDX in DIR (a copy of
# examples/), runs Kestrane there and shows the routing file before and after.
execute_process(COMMAND "${MAKE_NODEX}" NODELIST.txt POINTS.txt NODEX
                WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_nodex failed")
endif()
file(READ "${DIR}/route.cfg" before)
message("---- route.cfg before:\n${before}")
execute_process(COMMAND "${KESTRANE}" route.cfg NODEX WORKING_DIRECTORY "${DIR}"
                RESULT_VARIABLE status)
file(READ "${DIR}/route.cfg" after)
string(REPLACE "\r" "" after "${after}")
message("---- route.cfg after (exit code ${status}; its lines end with CR LF):\n${after}")
message("The files are in ${DIR}.")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kestrane failed")
endif()
