# kestrane (the Linux build) and kestrane.exe (the Windows build, under
# Wine) on the same routing files and indexes must write byte-identical
# routing files: on the example, and with a hub line or three for every hub
# of the real nodelists of 2014 and 1997.
#
#   cmake -DCASE=example|nodelists -DLINUX_KESTRANE=... -DMAKE_NODEX=...
#         -DWINDOWS_KESTRANE=... -DWINE=.../wine-run.sh -DEXAMPLES=...
#         -DFIXTURES=... -DREQUIRE_FIXTURES=... -DWORK_DIR=...
#         -P same_output_test.cmake
# When there is nothing to compare (no Linux build; for the nodelists, no
# fixtures where they are not required), it says so with the marker
# "KESTRANE-TEST-SKIPPED" before it compares anything, so that CTest reports
# it as skipped; a run that compared something never prints the marker.
if(NOT EXISTS "${LINUX_KESTRANE}" OR NOT EXISTS "${MAKE_NODEX}")
  message("KESTRANE-TEST-SKIPPED: no Linux build at ${LINUX_KESTRANE} "
          "(cmake --workflow --preset test first)")
  return()
endif()
# The real nodelists: the fixtures' folders and the nodelist in each.
set(real_folders 2014 1997)
set(nodelist_2014 NODELIST.122)
set(nodelist_1997 NODELIST.003)
if(CASE STREQUAL "nodelists")
  foreach(folder IN LISTS real_folders)
    if(NOT EXISTS "${FIXTURES}/${folder}/NODEX.ndx")
      if(REQUIRE_FIXTURES)
        message(FATAL_ERROR "the real fixtures are required, not at ${FIXTURES}/${folder}")
      endif()
      message("KESTRANE-TEST-SKIPPED: no fixtures at ${FIXTURES}/${folder}")
      return()
    endif()
  endforeach()
elseif(NOT CASE STREQUAL "example")
  message(FATAL_ERROR "CASE is example or nodelists, not '${CASE}'")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  set(status "${status}" PARENT_SCOPE)
endfunction()

# A routing file for a nodelist text: each hub's address on one to three
# DEFINE HUB lines (the count goes round), with an old list to replace.
function(routing_file_for nodelist output)
  file(STRINGS "${nodelist}" lines REGEX "^(Zone|Region|Host|Hub),[0-9]+,")
  set(text "; every hub of ${nodelist}\r\n")
  set(zone 0)
  set(net 0)
  set(count 0)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([A-Za-z]+),([0-9]+)," match "${line}")
    set(kind "${CMAKE_MATCH_1}")
    set(number "${CMAKE_MATCH_2}")
    if(kind STREQUAL "Zone")
      set(zone ${number})
      set(net ${number})
    elseif(kind STREQUAL "Region" OR kind STREQUAL "Host")
      set(net ${number})
    else()
      math(EXPR lines_for_hub "${count} % 3 + 1")
      foreach(k RANGE 1 ${lines_for_hub})
        string(APPEND text "DEFINE HUB${count} ${zone}:${net}/${number} 1 2 3\r\n")
      endforeach()
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  file(WRITE "${output}" "${text}")
endfunction()

# Runs both programs on copies of route in dir (which holds the index
# base NODEX) and compares what they leave.
function(compare name dir route)
  file(MAKE_DIRECTORY "${WORK_DIR}/${name}")
  foreach(side linux windows)
    file(COPY_FILE "${route}" "${WORK_DIR}/${name}/${side}.cfg")
  endforeach()
  run("${LINUX_KESTRANE}" "${WORK_DIR}/${name}/linux.cfg" "${dir}/NODEX")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: kestrane ended with ${status}")
  endif()
  run("${WINE}" "${WINDOWS_KESTRANE}" "Z:${WORK_DIR}/${name}/windows.cfg" "Z:${dir}/NODEX")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: kestrane.exe ended with ${status}")
  endif()
  file(SHA256 "${WORK_DIR}/${name}/linux.cfg" linux)
  file(SHA256 "${WORK_DIR}/${name}/windows.cfg" windows)
  file(SIZE "${WORK_DIR}/${name}/linux.cfg" size)
  if(NOT linux STREQUAL windows)
    message(FATAL_ERROR "${name}: the two routing files differ")
  endif()
  file(SHA256 "${route}" before)
  if(before STREQUAL linux)
    message(FATAL_ERROR "${name}: nothing was rewritten, so nothing was compared")
  endif()
  message("${name}: the same ${size} bytes from both")
endfunction()

if(CASE STREQUAL "example")
  # The example, compiled by the Linux build's make_nodex.
  file(COPY "${EXAMPLES}/" DESTINATION "${WORK_DIR}/example")
  run("${MAKE_NODEX}" "${WORK_DIR}/example/NODELIST.txt" "${WORK_DIR}/example/POINTS.txt"
      "${WORK_DIR}/example/NODEX")
  compare(example "${WORK_DIR}/example" "${WORK_DIR}/example/route.cfg")
  return()
endif()

# The real nodelists, each index copied beside its busy flag's place.
foreach(folder IN LISTS real_folders)
  set(nodelist ${nodelist_${folder}})
  set(index "${WORK_DIR}/index-${folder}")
  file(MAKE_DIRECTORY "${index}")
  file(COPY "${FIXTURES}/${folder}/NODEX.dat" "${FIXTURES}/${folder}/NODEX.ndx"
       DESTINATION "${index}")
  routing_file_for("${FIXTURES}/${folder}/${nodelist}" "${WORK_DIR}/route-${folder}.cfg")
  compare(nodelist-${folder} "${index}" "${WORK_DIR}/route-${folder}.cfg")
endforeach()
