# Installs the build in BUILD_DIR into a DESTDIR under WORK_DIR and packages
# it as a .deb and a tarball there; fails unless each holds what an operator
# needs and nothing else: the program (hardened), its manual page
# compressed, the documentation directory with the README and the lock
# protocol compressed, the example, the example conf file of the systemd
# units and the copyright file; the systemd units, their generator and the
# bash completion; the .deb besides Debian's changelog and lintian's
# overrides, and the control fields of a real package; the tarball, which
# unpacks anywhere, no systemd units, whose service names the program's
# path.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -DRELEASE=...
#         -DMAINTAINER=... -DHARDENED=0|1 -P install_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/test_script.cmake)
start_test_script(BUILD_DIR SOURCE_DIR WORK_DIR VERSION RELEASE MAINTAINER HARDENED)

include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for ${pattern} in:\n${text}")
  endif()
endfunction()

# The files under a directory, relative to it, sorted, one a line.
function(files_under dir result)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(SORT found)
  list(JOIN found "\n" found)
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

set(doc share/doc/kestrane)
set(systemd_files
    lib/systemd/system-generators/kestrane-generator
    lib/systemd/system/kestrane@.path
    lib/systemd/system/kestrane@.service
    lib/systemd/system/kestrane@.timer)
set(tarball_files
    bin/kestrane
    ${doc}/README.md.gz
    ${doc}/copyright
    ${doc}/examples/NODELIST.txt
    ${doc}/examples/NODEX.DAT
    ${doc}/examples/NODEX.NDX
    ${doc}/examples/POINTS.txt
    ${doc}/examples/kestrane-setup.conf
    ${doc}/examples/route.cfg
    ${doc}/share-modes.md.gz
    share/bash-completion/completions/kestrane
    share/man/man1/kestrane.1.gz)
set(expected_files ${tarball_files} ${systemd_files})
set(deb_files ${expected_files} ${doc}/changelog.Debian.gz share/lintian/overrides/kestrane)
foreach(list_name expected_files deb_files)
  list(SORT ${list_name})
endforeach()
list(JOIN expected_files "\n" expected_list)
list(JOIN deb_files "\n" deb_list)

# cmake --install with DESTDIR and a prefix of the operator's choosing.
set(ENV{DESTDIR} "${WORK_DIR}/root")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /opt/kestrane)
unset(ENV{DESTDIR})
set(installed "${WORK_DIR}/root/opt/kestrane")
files_under("${installed}" found)
if(NOT found STREQUAL expected_list)
  message(FATAL_ERROR "cmake --install installed\n${found}\ninstead of\n${expected_list}")
endif()
run("${installed}/bin/kestrane" --version)
expect("${output}" "^kestrane ${VERSION}\n" "the installed program")

# The service runs the program where this install put it.
file(READ "${installed}/lib/systemd/system/kestrane@.service" service)
expect("${service}" "\nExecStart=/opt/kestrane/bin/kestrane " "the installed service")

# The texts compressed as Debian wants them: with -9 and no name or time
# stamp, each the very text of its source.
find_program(GZIP gzip REQUIRED)
function(expect_gzipped file source)
  file(READ "${file}" header LIMIT 10 HEX)
  # Magic, deflate, no flags (no name), a zero time stamp, "best" (2).
  if(NOT header MATCHES "^1f8b08000000000002")
    message(FATAL_ERROR "${file} is not compressed with gzip -9n (header ${header})")
  endif()
  if(source)
    run(${GZIP} -dc "${file}")
    file(READ "${source}" text)
    if(NOT output STREQUAL text)
      message(FATAL_ERROR "${file} is not ${source} compressed")
    endif()
  endif()
endfunction()
expect_gzipped("${installed}/share/man/man1/kestrane.1.gz" "${SOURCE_DIR}/man/kestrane.1")
expect_gzipped("${installed}/${doc}/README.md.gz" "${SOURCE_DIR}/README.md")
expect_gzipped("${installed}/${doc}/share-modes.md.gz" "${SOURCE_DIR}/docs/share-modes.md")
file(READ "${installed}/${doc}/copyright" copyright)
expect("${copyright}"
       "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "the copyright file")
expect("${copyright}" "\nFiles: \\*\nCopyright: [0-9]+ [^\n]+\nLicense: Expat\n Permission is hereby"
       "the copyright file")

# Hardened (every build but Debug and the sanitizers'): a
# position-independent executable, relocations read-only after the start,
# stack protectors and checked calls.
find_program(READELF readelf)
if(HARDENED AND READELF)
  run(${READELF} -d -l -W --dyn-syms "${installed}/bin/kestrane")
  expect("${output}" "Position-Independent Executable" "the program (PIE)")
  expect("${output}" "GNU_RELRO" "the program (RELRO)")
  expect("${output}" "BIND_NOW" "the program (-z now)")
  expect("${output}" "__stack_chk_fail" "the program (-fstack-protector-strong)")
  expect("${output}" "__[a-z]+_chk" "the program (-D_FORTIFY_SOURCE=2)")
endif()

# The packages.
foreach(generator DEB TGZ)
  run(${CMAKE_CPACK_COMMAND} -G ${generator} -B "${WORK_DIR}/packages"
      --config "${BUILD_DIR}/CPackConfig.cmake")
endforeach()
file(GLOB deb "${WORK_DIR}/packages/*.deb")
file(GLOB tgz "${WORK_DIR}/packages/*.tar.gz")
if(NOT deb STREQUAL "${WORK_DIR}/packages/kestrane_${VERSION}-${RELEASE}_amd64.deb" OR NOT tgz)
  message(FATAL_ERROR "cpack made no kestrane_${VERSION}-${RELEASE}_amd64.deb or no tarball: ${deb} ${tgz}")
endif()
find_program(DPKG_DEB dpkg-deb)
if(DPKG_DEB)
  run(${DPKG_DEB} -x "${deb}" "${WORK_DIR}/deb")
  set(unpacked "${WORK_DIR}/deb/usr")
  files_under("${unpacked}" found)
  if(NOT found STREQUAL deb_list)
    message(FATAL_ERROR "the .deb holds\n${found}\ninstead of\n${deb_list}")
  endif()
  file(READ "${unpacked}/lib/systemd/system/kestrane@.service" service)
  expect("${service}" "\nExecStart=/usr/bin/kestrane " "the .deb's service")
  # Debian's policy: documentation over 4 kB compressed.
  file(GLOB_RECURSE docs "${unpacked}/share/doc/*")
  foreach(file IN LISTS docs)
    file(SIZE "${file}" size)
    if(size GREATER 4096 AND NOT file MATCHES "\\.gz$")
      message(FATAL_ERROR "${file} is ${size} bytes and not compressed")
    endif()
  endforeach()
  # Stripped as Debian strips: no compiler's name and version either.
  if(READELF)
    run(${READELF} -S -W "${unpacked}/bin/kestrane")
    if(output MATCHES " \\.comment ")
      message(FATAL_ERROR "the .deb's program keeps its .comment section")
    endif()
  endif()
  expect_gzipped("${unpacked}/${doc}/changelog.Debian.gz" "")
  run(${GZIP} -dc "${unpacked}/${doc}/changelog.Debian.gz")
  set(changelog "${output}")
  expect("${changelog}" "^kestrane \\(${VERSION}-${RELEASE}\\) unstable; urgency=medium\n"
         "the changelog's first line")
  string(REPLACE "+" "\\+" maintainer_pattern "${MAINTAINER}")
  expect("${changelog}" "\n -- ${maintainer_pattern}  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ "
         "the changelog's trailer")
  run(${DPKG_DEB} -f "${deb}" Package Version Maintainer Section Depends Description)
  expect("${output}" "Package: kestrane\n" "the .deb's control file")
  expect("${output}" "Version: ${VERSION}-${RELEASE}\n" "the .deb's control file")
  expect("${output}" "Maintainer: ${maintainer_pattern}\n" "the .deb's control file")
  expect("${output}" "Section: net\n" "the .deb's control file")
  expect("${output}" "Depends: [^\n]*libc6" "the .deb's control file")
  # A summary, then an extended description of two paragraphs.
  expect("${output}" "Description: keeps the hub definitions[^\n]*\n( [^\n]+\n)+ \\.\n( [^\n]+\n)+"
         "the .deb's description")
endif()
file(MAKE_DIRECTORY "${WORK_DIR}/tgz")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf "${tgz}" WORKING_DIRECTORY "${WORK_DIR}/tgz"
                COMMAND_ERROR_IS_FATAL ANY)
files_under("${WORK_DIR}/tgz/kestrane-${VERSION}-Linux" found)
list(SORT tarball_files)
list(JOIN tarball_files "\n" tarball_list)
if(NOT found STREQUAL tarball_list)
  message(FATAL_ERROR "the tarball holds\n${found}\ninstead of\n${tarball_list}")
endif()
