# kestrane.exe under Wine, seen from the Linux side of its files: what
# only the Unix file beneath shows, or only a Unix tool can set.
#
#   cmake -DCASE=modes|immutable|messages|nobody -DWINDOWS_KESTRANE=... -DWINE=.../wine-run.sh
#         [-DWINE_BINARY=.../wine64 -DWINE_SERVER=.../wineserver]
#         -DFIXTURES=... -DREQUIRE_FIXTURES=... -DWORK_DIR=... -P wine_files_test.cmake
#
# modes:     the rewrite never grants more than the routing file: 0600 and
#            0644 come out as they were, others without the bits Wine cannot
#            show (the group's, where they differ from the others'; execution);
#            a read-only one (0444) fails at once with "Permission denied".
# immutable: an immutable routing file, and an immutable directory where the
#            temporary file would go, fail at once (no "gave up after").
# messages:  under a Russian locale, the system's Russian words on standard
#            error come in the console's code page (CP866) through a pipe;
#            through a console (a terminal, which Wine writes in UTF-8) a
#            Cyrillic name under a Western code page comes out whole, and
#            through a pipe a character that code page cannot hold is
#            escaped, not fitted to a look-alike; both
#            streams into one pipe keep their order.
# nobody:    as the unprivileged user nobody, in a prefix of its own: root's
#            0644 routing file in nobody's directory fails at once with
#            "Permission denied" and stays root's; in root's directory the
#            temporary file cannot be made; nobody's own is rewritten.
# When there is nothing to compare it says so with the marker
# "KESTRANE-TEST-SKIPPED" before it runs anything.
if(NOT EXISTS "${FIXTURES}/2014/NODEX.ndx")
  if(REQUIRE_FIXTURES)
    message(FATAL_ERROR "the real fixtures are required, not at ${FIXTURES}/2014")
  endif()
  message("KESTRANE-TEST-SKIPPED: no fixtures at ${FIXTURES}/2014")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

# A directory with the 2014 index and a routing file of bare line feeds, so
# that the rewrite differs and is put in place.
function(prepare dir)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY "${FIXTURES}/2014/NODEX.dat" "${FIXTURES}/2014/NODEX.ndx" DESTINATION "${dir}")
  file(WRITE "${dir}/ROUTE.CFG" "; a routing file\nDEFINE HUB1 2:221/1 old\n")
endfunction()

# kestrane.exe in `dir` on ROUTE.CFG and NODEX, relative names, so that its
# messages name them as given; sets status, output and errors.
function(run_in dir)
  execute_process(COMMAND "${WINE}" "${WINDOWS_KESTRANE}" ${ARGN}
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors)
  string(REPLACE "\r\n" "\n" errors "${errors}")
  set(status "${status}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

function(mode_of file result)
  execute_process(COMMAND stat -c %a "${file}" OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${mode}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "modes")
  foreach(pair "600;600" "644;644" "640;600" "664;644" "755;644" "604;644")
    list(GET pair 0 mode)
    list(GET pair 1 expected)
    set(dir "${WORK_DIR}/${mode}")
    prepare("${dir}")
    execute_process(COMMAND chmod ${mode} "${dir}/ROUTE.CFG" COMMAND_ERROR_IS_FATAL ANY)
    run_in("${dir}" ROUTE.CFG NODEX)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${mode}: kestrane.exe ended with ${status}: ${errors}\nits output: ${output}")
    endif()
    # Compared as bytes: file(READ) as text drops carriage returns.
    file(READ "${dir}/ROUTE.CFG" after HEX)
    string(HEX "; a routing file\r\nDEFINE HUB1 2:221/1 360 361\r\n" rewrite)
    if(NOT after STREQUAL rewrite)
      message(FATAL_ERROR "${mode}: the routing file is not its rewrite: ${after}")
    endif()
    mode_of("${dir}/ROUTE.CFG" got)
    if(NOT got STREQUAL expected)
      message(FATAL_ERROR "${mode}: the rewrite has mode ${got}, not ${expected}")
    endif()
    message("${mode}: rewritten with mode ${got}")
  endforeach()
  # A read-only routing file cannot be replaced on Windows.
  set(dir "${WORK_DIR}/444")
  prepare("${dir}")
  execute_process(COMMAND chmod 444 "${dir}/ROUTE.CFG" COMMAND_ERROR_IS_FATAL ANY)
  run_in("${dir}" ROUTE.CFG NODEX)
  if(NOT status EQUAL 2 OR NOT errors STREQUAL "kestrane: ROUTE.CFG: Permission denied\n")
    message(FATAL_ERROR "444: ended with ${status}: ${errors}")
  endif()
  message("444: ${errors}")

elseif(CASE STREQUAL "immutable")
  set(probe "${WORK_DIR}/probe")
  file(MAKE_DIRECTORY "${WORK_DIR}")
  file(WRITE "${probe}" "")
  execute_process(COMMAND chattr +i "${probe}" RESULT_VARIABLE can OUTPUT_QUIET ERROR_QUIET)
  if(NOT can EQUAL 0)
    message("KESTRANE-TEST-SKIPPED: no chattr +i here (root on a file system that has it)")
    return()
  endif()
  execute_process(COMMAND chattr -i "${probe}")
  foreach(what "file;ROUTE.CFG;ROUTE.CFG" "directory;.;ROUTE.TMP")
    list(GET what 0 name)
    list(GET what 1 target)
    list(GET what 2 named)
    set(dir "${WORK_DIR}/${name}")
    prepare("${dir}")
    execute_process(COMMAND chattr +i "${dir}/${target}" COMMAND_ERROR_IS_FATAL ANY)
    run_in("${dir}" ROUTE.CFG NODEX)
    execute_process(COMMAND chattr -i "${dir}/${target}")
    if(NOT status EQUAL 2 OR NOT errors STREQUAL "kestrane: ${named}: Permission denied\n")
      message(FATAL_ERROR "an immutable ${name}: ended with ${status}: ${errors}")
    endif()
    file(READ "${dir}/ROUTE.CFG" after HEX)
    string(HEX "; a routing file\nDEFINE HUB1 2:221/1 old\n" before)
    if(NOT after STREQUAL before)
      message(FATAL_ERROR "an immutable ${name}: the routing file changed")
    endif()
    message("an immutable ${name}: ${errors}")
  endforeach()

elseif(CASE STREQUAL "messages")
  set(dir "${WORK_DIR}/ru")
  prepare("${dir}")
  # A routing file that is not there: the system's words for that come in
  # Russian. (The name itself stays ASCII: Wine takes a Unix command line
  # in the locale's character set, which needs the locale installed.)
  set(ENV{LC_ALL} ru_RU.UTF-8)
  # Through a pipe: the console's code page, CP866.
  execute_process(COMMAND "${WINE}" "${WINDOWS_KESTRANE}" MISSING.CFG NODEX
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_QUIET
                  ERROR_FILE "${dir}/errors.866")
  execute_process(COMMAND iconv -f CP866 -t UTF-8 "${dir}/errors.866"
                  OUTPUT_VARIABLE piped COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\r\n" "\n" piped "${piped}")
  string(FIND "${piped}" "н" russian)
  if(NOT status EQUAL 2 OR NOT piped MATCHES "^kestrane: MISSING.CFG: [^\n]+\n$" OR russian EQUAL -1)
    message(FATAL_ERROR "through a pipe: ended with ${status}: ${piped}")
  endif()
  message("through a pipe, in CP866: ${piped}")
  # Through a console: script gives Wine a terminal, on which Wine's console
  # shows what the program wrote, in the terminal's UTF-8 and with the
  # terminal's control sequences. A Cyrillic name under a Western code page
  # (whose console could not show it in its code page) comes out whole.
  unset(ENV{LC_ALL})
  set(ENV{LC_CTYPE} C.UTF-8)
  find_program(SCRIPT script)
  if(NOT SCRIPT)
    message(FATAL_ERROR "script (util-linux) is needed for the console case")
  endif()
  set(name "Нет.cfg")
  execute_process(COMMAND "${SCRIPT}" -qec "'${WINE}' '${WINDOWS_KESTRANE}' '${name}' NODEX"
                          /dev/null
                  WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE screen ERROR_QUIET)
  string(ASCII 27 escape)
  string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" screen "${screen}")
  string(REPLACE "\r" "" screen "${screen}")
  string(FIND "${screen}" "kestrane: ${name}: " shown)
  if(shown EQUAL -1)
    message(FATAL_ERROR "through a console: ${screen}")
  endif()
  message("through a console, in Unicode: ${screen}")
  # Through a pipe under that code page (437), a character it cannot hold
  # is escaped, not fitted to a look-alike: R¹.CFG is not R1.CFG, another
  # file.
  execute_process(COMMAND "${WINE}" "${WINDOWS_KESTRANE}" "R¹.CFG" NODEX
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_QUIET
                  ERROR_VARIABLE fitted)
  string(REPLACE "\r\n" "\n" fitted "${fitted}")
  if(NOT status EQUAL 2 OR NOT fitted MATCHES "^kestrane: R\\\\u00b9\\.CFG: [^\n]+\n$")
    message(FATAL_ERROR "a character the code page cannot hold: ended with ${status}: ${fitted}")
  endif()
  message("through a pipe, not fitted: ${fitted}")
  # Standard output and standard error into one pipe (>log 2>&1): the
  # banner, the failure line, the closing line, in this order.
  execute_process(COMMAND "${WINE}" "${WINDOWS_KESTRANE}" MISSING.CFG NODEX
                  WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE both ERROR_VARIABLE both)
  string(REPLACE "\r\n" "\n" both "${both}")
  if(NOT both MATCHES "^\nKestrane [0-9.]+\n\nkestrane: MISSING.CFG: [^\n]+\nError: check route and nodex names !\n$")
    message(FATAL_ERROR "standard output and error in one pipe: ${both}")
  endif()
  message("in one pipe, in order: ${both}")
elseif(CASE STREQUAL "nobody")
  # Wine runs as the user who starts it, in a prefix of that user's own:
  # a second prefix, for the unprivileged user nobody (65534), whose
  # permission bits count as they do not for root.
  set(NOBODY setpriv --reuid=65534 --regid=65534 --clear-groups)
  set(home "${WORK_DIR}/home")
  file(MAKE_DIRECTORY "${home}")
  execute_process(COMMAND chown 65534:65534 "${home}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${NOBODY} true RESULT_VARIABLE can OUTPUT_QUIET ERROR_QUIET)
  if(NOT can EQUAL 0)
    message("KESTRANE-TEST-SKIPPED: cannot become nobody here (setpriv as root is needed)")
    return()
  endif()
  set(as_nobody ${NOBODY} env -u DISPLAY -u WAYLAND_DISPLAY HOME=${home}
      WINEPREFIX=${home}/prefix WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=\;winemenubuilder.exe=d" WINEARCH=win64)
  execute_process(COMMAND ${as_nobody} "${WINE_BINARY}" wineboot -i INPUT_FILE /dev/null
                  OUTPUT_QUIET ERROR_QUIET)
  # Each row: who owns the directory and the routing file, and what the run
  # of nobody must end with ("-": nothing on standard error).
  foreach(row "own;nobody;nobody;0;-"
              "rootsfile;nobody;root;2;kestrane: ROUTE.CFG: Permission denied\n"
              "rootsdirectory;root;nobody;2;kestrane: ROUTE.TMP: Permission denied\n")
    list(GET row 0 name)
    list(GET row 1 directory_owner)
    list(GET row 2 file_owner)
    list(GET row 3 expected_status)
    list(GET row 4 expected_errors)
    set(dir "${WORK_DIR}/${name}")
    prepare("${dir}")
    execute_process(COMMAND chmod 755 "${dir}" COMMAND chmod 644 "${dir}/ROUTE.CFG"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND chown ${directory_owner} "${dir}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND chown ${file_owner} "${dir}/ROUTE.CFG" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${as_nobody} "${WINE_BINARY}" "${WINDOWS_KESTRANE}" ROUTE.CFG NODEX
                    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_QUIET
                    ERROR_VARIABLE errors)
    string(REPLACE "\r\n" "\n" errors "${errors}")
    string(REPLACE "\\n" "\n" expected_errors "${expected_errors}")
    if(expected_errors STREQUAL "-")
      set(expected_errors "")
    endif()
    file(READ "${dir}/ROUTE.CFG" after HEX)
    execute_process(COMMAND stat -c %U "${dir}/ROUTE.CFG" OUTPUT_VARIABLE owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL expected_status OR NOT errors STREQUAL expected_errors)
      message(FATAL_ERROR "${name}: ended with ${status}: ${errors}")
    endif()
    if(expected_status EQUAL 2)
      string(HEX "; a routing file\nDEFINE HUB1 2:221/1 old\n" before)
      if(NOT after STREQUAL before OR NOT owner STREQUAL file_owner OR EXISTS "${dir}/ROUTE.TMP")
        message(FATAL_ERROR "${name}: the routing file changed (owner ${owner}), or ROUTE.TMP stayed")
      endif()
    endif()
    message("${name}: ${status} ${errors}")
  endforeach()
  execute_process(COMMAND ${as_nobody} "${WINE_SERVER}" -k OUTPUT_QUIET ERROR_QUIET)
else()
  message(FATAL_ERROR "no case ${CASE}")
endif()
