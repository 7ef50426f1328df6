# The Windows ZIP as an operator gets it: made by cpack from the build in
# BUILD_DIR, unpacked, and checked for its file list, the CR LF line ends of
# its texts, the README's Windows section first, and the example, which
# run-example.cmd runs under Wine to the expected routing file (and, run
# again, leaves as it is).
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -DWINE=.../wine-run.sh
#         -DEXAMPLES=... -P windows_zip_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")

include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

set(name kestrane-${VERSION}-windows-x86_64)
run(${CMAKE_CPACK_COMMAND} -G ZIP -B "${WORK_DIR}/packages" --config "${BUILD_DIR}/CPackConfig.cmake")
set(zip "${WORK_DIR}/packages/${name}.zip")
if(NOT EXISTS "${zip}")
  message(FATAL_ERROR "cpack made no ${name}.zip")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${WORK_DIR}/unpacked"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${zip} could not be unpacked")
endif()

# Everything in one folder named like the ZIP.
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${WORK_DIR}/unpacked"
     "${WORK_DIR}/unpacked/*")
list(SORT found)
set(expected LICENSE.txt README.txt example/NODEX.DAT example/NODEX.NDX example/route.cfg
             example/run-example.cmd kestrane.exe kestrane.txt)
list(TRANSFORM expected PREPEND "${name}/")
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "the ZIP holds\n  ${found}\ninstead of\n  ${expected}")
endif()
set(dir "${WORK_DIR}/unpacked/${name}")

# README.txt names the folder the ZIP unpacks to, so that its steps find
# what they name.
file(READ "${dir}/README.txt" readme)
string(FIND "${readme}" "${name}`" names_folder)
if(names_folder EQUAL -1)
  message(FATAL_ERROR "README.txt does not name the ZIP's folder ${name}")
endif()

# The texts: CR LF throughout, as Notepad of old and type want them. They
# are read as bytes: file(READ) of a text drops carriage returns.
foreach(text README.txt kestrane.txt LICENSE.txt example/route.cfg example/run-example.cmd)
  file(READ "${dir}/${text}" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  string(REPLACE "0d 0a " "" without_crlf "${bytes}")
  if(NOT bytes MATCHES "0d 0a " OR without_crlf MATCHES "(^| )(0d|0a) ")
    message(FATAL_ERROR "${text} has line ends other than CR LF, or none")
  endif()
endforeach()
file(READ "${dir}/README.txt" readme)
string(REGEX MATCH "\n## [^\n]*" first_section "${readme}")
if(NOT first_section STREQUAL "\n## On Windows")
  message(FATAL_ERROR "README.txt starts with the section '${first_section}', not 'On Windows'")
endif()
file(READ "${dir}/kestrane.txt" manual)
foreach(section NAME SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES)
  if(NOT manual MATCHES "\n${section}\n")
    message(FATAL_ERROR "kestrane.txt has no section ${section}")
  endif()
endforeach()

# The example: what run-example.cmd leaves is the example's routing file
# with the two hubs' member lists, line ends CR LF.
file(READ "${EXAMPLES}/route.cfg" route)
string(REPLACE "DEFINE HUBNORTH 2:2448/100 101 999" "DEFINE HUBNORTH 2:2448/100 101 102 104 105 106"
       route "${route}")
string(REPLACE "Define HubSouth 2:2448/200@fidonet old list"
       "Define HubSouth 2:2448/200 201 202 2203 65000" route "${route}")
string(REPLACE "\n" "\r\n" route "${route}")
file(WRITE "${WORK_DIR}/expected.cfg" "${route}")
file(SHA256 "${WORK_DIR}/expected.cfg" expected_route)
foreach(round first second)
  execute_process(COMMAND "${WINE}" cmd /c "Z:${dir}/example/run-example.cmd"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  INPUT_FILE /dev/null)
  file(SHA256 "${dir}/example/route.cfg" after)
  if(NOT status EQUAL 0 OR NOT after STREQUAL expected_route)
    file(READ "${dir}/example/route.cfg" after)
    message(FATAL_ERROR "run-example.cmd (${round} run) ended with ${status}:\n${out}\n${err}\n"
                        "and left route.cfg as\n${after}")
  endif()
  if(NOT out MATCHES "exit code 0")
    message(FATAL_ERROR "run-example.cmd (${round} run) did not say how the run ended:\n${out}")
  endif()
endforeach()
file(GLOB left "${dir}/example/*")
list(LENGTH left count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "the example run left files behind: ${left}")
endif()
message("${name}.zip: ${found}")
