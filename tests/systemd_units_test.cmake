# The systemd units as an install lays them out: the generator turns each
# conf file it can take into the drop-ins of its setup (the user, the two
# writable directories, the index files to watch) and leaves out, saying
# why, each one it must not take; and systemd-analyze verify finds nothing
# to say about the service, the timer and the path unit of a setup made
# from the example conf file. Without systemd-analyze the units cannot be
# verified, and the test is reported as skipped after the generator's checks.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -P systemd_units_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/test_script.cmake)
start_test_script(BUILD_DIR WORK_DIR)
include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

# Installed under a prefix that holds the program for real, so that the
# service's ExecStart names a program that is there.
set(root "${WORK_DIR}/root")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${root}")
set(units "${root}/lib/systemd/system")
set(generator "${root}/lib/systemd/system-generators/kestrane-generator")
file(READ "${units}/kestrane@.service" service)
if(NOT service MATCHES "\nExecStart=${root}/bin/kestrane ")
  message(FATAL_ERROR "the service does not run the installed program:\n${service}")
endif()

# Conf files: the example as it is installed, and those to be left out.
set(conf_dir "${WORK_DIR}/etc-kestrane")
file(MAKE_DIRECTORY "${conf_dir}")
file(READ "${root}/share/doc/kestrane/examples/kestrane-setup.conf" example)
file(WRITE "${conf_dir}/main.conf" "${example}")
set(good "KESTRANE_ROUTE=/etc/fido/route.cfg\nKESTRANE_NODELIST=/var/spool/fido/NODEX\n")
# name | contents | why it is left out
set(left_out
    "open|KESTRANE_USER=fido\n${good}|writable by others than root"
    "root|KESTRANE_USER=root\n${good}|not root"
    "nouser|${good}|not root"
    "blank|KESTRANE_USER=fido\nKESTRANE_ROUTE=/etc/fido net/route.cfg\nKESTRANE_NODELIST=/n/NODEX\n|holds a blank"
    "quoted|KESTRANE_USER=\"fido\"\n${good}|holds a blank, a quote"
    "percent|KESTRANE_USER=fido\nKESTRANE_ROUTE=/etc/%n/route.cfg\nKESTRANE_NODELIST=/n/NODEX\n|'%'"
    "relative|KESTRANE_USER=fido\nKESTRANE_ROUTE=route.cfg\nKESTRANE_NODELIST=/n/NODEX\n|not an absolute name"
    "two words|KESTRANE_USER=fido\n${good}|letters, digits")
foreach(case IN LISTS left_out)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 contents)
  file(WRITE "${conf_dir}/${name}.conf" "${contents}")
endforeach()
# The generator takes a conf file only when no one but its owner may write it.
file(GLOB confs "${conf_dir}/*.conf")
file(CHMOD ${confs} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD "${conf_dir}/open.conf" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE
     WORLD_READ)

set(generated "${WORK_DIR}/generated")
file(MAKE_DIRECTORY "${generated}")
set(ENV{KESTRANE_CONF_DIR} "${conf_dir}")
execute_process(COMMAND sh "${generator}" "${generated}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE said)
unset(ENV{KESTRANE_CONF_DIR})
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "the generator failed (${status}):\n${out}${said}")
endif()

file(GLOB_RECURSE made LIST_DIRECTORIES false RELATIVE "${generated}" "${generated}/*")
list(SORT made)
set(expected "kestrane@main.path.d/50-setup.conf;kestrane@main.service.d/50-setup.conf")
if(NOT made STREQUAL expected)
  message(FATAL_ERROR "the generator made\n  ${made}\ninstead of\n  ${expected}\nand said:\n${said}")
endif()
file(READ "${generated}/kestrane@main.service.d/50-setup.conf" drop_in)
if(NOT drop_in MATCHES "\n\\[Service\\]\nDynamicUser=no\nUser=fido\nReadWritePaths=-/etc/fido -/var/spool/fido/nodelist\n$")
  message(FATAL_ERROR "the service's drop-in:\n${drop_in}")
endif()
file(READ "${generated}/kestrane@main.path.d/50-setup.conf" drop_in)
if(NOT drop_in MATCHES "\n\\[Path\\]\nPathChanged=/var/spool/fido/nodelist/NODEX.NDX\nPathChanged=/var/spool/fido/nodelist/NODEX.ndx\n$")
  message(FATAL_ERROR "the path unit's drop-in:\n${drop_in}")
endif()
foreach(case IN LISTS left_out)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 2 why)
  string(FIND "${said}" "kestrane-generator: ${conf_dir}/${name}.conf: " at)
  string(FIND "${said}" "${why}" why_at)
  if(at LESS 0 OR why_at LESS 0)
    message(SEND_ERROR "the generator did not say that it left out ${name}.conf (${why}):\n${said}")
  endif()
endforeach()
string(REGEX REPLACE "[^\n]" "" line_ends "${said}")
string(LENGTH "${line_ends}" said_lines)
list(LENGTH left_out count)
if(NOT said_lines EQUAL count)
  message(SEND_ERROR "the generator said ${said_lines} lines for ${count} files left out:\n${said}")
endif()

find_program(SYSTEMD_ANALYZE systemd-analyze)
if(NOT SYSTEMD_ANALYZE)
  message("KESTRANE-TEST-SKIPPED: systemd-analyze is not installed (Debian package systemd)")
  return()
endif()
# The units of setup "main" as systemd would load them: the templates, the
# instances' names, and the generator's drop-ins beside them.
set(verify "${WORK_DIR}/verify")
file(COPY "${units}/" "${generated}/" DESTINATION "${verify}")
set(instances)
foreach(kind service timer path)
  file(CREATE_LINK "kestrane@.${kind}" "${verify}/kestrane@main.${kind}" SYMBOLIC)
  list(APPEND instances "${verify}/kestrane@main.${kind}")
endforeach()
# Documentation=man:kestrane(1) is looked up with man, in the installed pages.
find_program(MAN man)
set(man_check --man=no)
if(MAN)
  set(man_check --man=yes)
  set(ENV{MANPATH} "${root}/share/man")
endif()
execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${man_check} ${instances}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (exit status ${status}):\n${out}${err}")
endif()
