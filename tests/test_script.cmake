# The start of every test script: the variables it needs were given with
# -D, and its work directory is made anew.
#
#   include(${CMAKE_CURRENT_LIST_DIR}/test_script.cmake)
#   start_test_script(BUILD_DIR WORK_DIR ...)
macro(start_test_script)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${var} not given")
    endif()
  endforeach()
  if(DEFINED WORK_DIR)
    file(REMOVE_RECURSE "${WORK_DIR}")
    file(MAKE_DIRECTORY "${WORK_DIR}")
  endif()
endmacro()
