# Installs the build in BUILD_DIR into a DESTDIR under WORK_DIR and packages
# it as a .deb and a tarball there; fails unless each holds what an operator
# needs: the program (hardened), its manual page compressed, and the
# documentation directory with the README, the lock protocol, the example,
# the copyright file and the changelog; the .deb with the control fields of
# a real package.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -DRELEASE=...
#         -DMAINTAINER=... -DHARDENED=0|1 -P install_test.cmake
foreach(var BUILD_DIR WORK_DIR VERSION RELEASE MAINTAINER HARDENED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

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
set(expected_files
    bin/kestrane
    ${doc}/README.md
    ${doc}/changelog.Debian.gz
    ${doc}/copyright
    ${doc}/examples/NODELIST.txt
    ${doc}/examples/NODEX.DAT
    ${doc}/examples/NODEX.NDX
    ${doc}/examples/POINTS.txt
    ${doc}/examples/route.cfg
    ${doc}/share-modes.md
    share/lintian/overrides/kestrane
    share/man/man1/kestrane.1.gz)
list(SORT expected_files)
list(JOIN expected_files "\n" expected_list)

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

# The texts as Debian wants them: compressed with -9 and no name or time
# stamp, the changelog's newest entry for this version, the copyright file
# in the machine-readable form with the licence.
foreach(file share/man/man1/kestrane.1.gz ${doc}/changelog.Debian.gz)
  file(READ "${installed}/${file}" header LIMIT 10 HEX)
  # Magic, deflate, no flags (no name), a zero time stamp, "best" (2).
  if(NOT header MATCHES "^1f8b08000000000002")
    message(FATAL_ERROR "${file} is not compressed with gzip -9n (header ${header})")
  endif()
endforeach()
find_program(GZIP gzip REQUIRED)
run(${GZIP} -dc "${installed}/${doc}/changelog.Debian.gz")
set(changelog "${output}")
expect("${changelog}" "^kestrane \\(${VERSION}-${RELEASE}\\) unstable; urgency=medium\n"
       "the changelog's first line")
string(REPLACE "+" "\\+" maintainer_pattern "${MAINTAINER}")
expect("${changelog}" "\n -- ${maintainer_pattern}  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ "
       "the changelog's trailer")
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
  files_under("${WORK_DIR}/deb/usr" found)
  if(NOT found STREQUAL expected_list)
    message(FATAL_ERROR "the .deb holds\n${found}\ninstead of\n${expected_list}")
  endif()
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
run(${CMAKE_COMMAND} -E tar tzf "${tgz}")
foreach(file IN LISTS expected_files)
  string(REPLACE "." "\\." pattern "${file}")
  expect("${output}" "/${pattern}\n" "the tarball")
endforeach()
