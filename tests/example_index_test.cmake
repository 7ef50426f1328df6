# examples/NODEX.DAT and NODEX.NDX must be what make_nodex makes of
# examples/NODELIST.txt and POINTS.txt, byte for byte.
#
#   cmake -DMAKE_NODEX=... -DEXAMPLES=... -DWORK_DIR=... -P example_index_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${MAKE_NODEX}" "${EXAMPLES}/NODELIST.txt" "${EXAMPLES}/POINTS.txt"
                        "${WORK_DIR}/NODEX"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_nodex failed (${status}):\n${out}")
endif()
foreach(extension DAT NDX)
  file(SHA256 "${WORK_DIR}/NODEX.${extension}" made)
  file(SHA256 "${EXAMPLES}/NODEX.${extension}" kept)
  if(NOT made STREQUAL kept)
    message(FATAL_ERROR "examples/NODEX.${extension} is not what make_nodex makes of the example "
                        "nodelist; make it again: make_nodex NODELIST.txt POINTS.txt NODEX")
  endif()
endforeach()
