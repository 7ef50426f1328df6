# What an operator installs, and the packages made of it.
#
# Linux: bin/kestrane, the manual page (compressed) and share/doc/kestrane
# (the README, the lock protocol, the example with its compiled index, the
# copyright file in Debian's machine-readable form and the changelog), as a
# .deb that lintian passes and as a tarball. Windows: a ZIP with
# kestrane.exe, README.txt, the manual as kestrane.txt, LICENSE.txt and
# example\ (a routing file, its index and run-example.cmd), every text with
# CR LF line ends.
include(GNUInstallDirs)

set(KESTRANE_MAINTAINER "Kestrane maintainers <kestrane@example.org>"
    CACHE STRING "The .deb's maintainer: a name and a mail address")
set(KESTRANE_DEB_RELEASE 1 CACHE STRING "The .deb's revision, after the version's '-'")

set(KESTRANE_PACKAGING_DIR "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${KESTRANE_PACKAGING_DIR}")
# The example's index is examples/NODEX.DAT and NODEX.NDX, what make_nodex
# makes of examples/NODELIST.txt and POINTS.txt (a test holds them to it),
# so that a Windows build, which cannot run make_nodex, packs it too.
set(example_index examples/NODEX.DAT examples/NODEX.NDX)

if(NOT WIN32)
  find_program(KESTRANE_GZIP gzip REQUIRED)
  # Compressed as Debian's policy asks: the best compression, no name or
  # time stamp in the header, so that the same sources give the same bytes.
  function(kestrane_gzip source output)
    add_custom_command(OUTPUT ${output}
                       COMMAND sh -c "'${KESTRANE_GZIP}' -9n -c '${source}' > '${output}'"
                       DEPENDS ${source} VERBATIM)
  endfunction()

  configure_file(packaging/debian/changelog.in ${KESTRANE_PACKAGING_DIR}/changelog.Debian @ONLY)
  kestrane_gzip(${KESTRANE_PACKAGING_DIR}/changelog.Debian
                ${KESTRANE_PACKAGING_DIR}/changelog.Debian.gz)
  kestrane_gzip(${CMAKE_SOURCE_DIR}/man/kestrane.1 ${KESTRANE_PACKAGING_DIR}/kestrane.1.gz)
  add_custom_target(packaging_files ALL DEPENDS ${KESTRANE_PACKAGING_DIR}/changelog.Debian.gz
                                                ${KESTRANE_PACKAGING_DIR}/kestrane.1.gz)

  # The copyright file takes the licence from LICENSE, in Debian's form:
  # every line indented by a space, an empty line written as " .".
  file(READ LICENSE license)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
  if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "LICENSE has no copyright line")
  endif()
  set(KESTRANE_COPYRIGHT "${CMAKE_MATCH_1}")
  string(FIND "${license}" "Permission is hereby granted" terms_start)
  string(SUBSTRING "${license}" ${terms_start} -1 terms)
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  set(KESTRANE_LICENSE_TEXT " ${terms}")
  configure_file(packaging/debian/copyright.in ${KESTRANE_PACKAGING_DIR}/copyright @ONLY)

  install(TARGETS kestrane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KESTRANE_PACKAGING_DIR}/kestrane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md docs/share-modes.md ${KESTRANE_PACKAGING_DIR}/copyright
                ${KESTRANE_PACKAGING_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/route.cfg examples/NODELIST.txt examples/POINTS.txt ${example_index}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME kestrane)
else()
  # The manual as text, from the same page.
  find_program(KESTRANE_NROFF nroff REQUIRED)
  set(windows_dir ${KESTRANE_PACKAGING_DIR}/windows)
  set(texts)
  function(kestrane_windows_text source output)
    add_custom_command(OUTPUT ${windows_dir}/${output}
                       COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${windows_dir}/${output}
                               ${ARGN} -P ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
                       DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake VERBATIM)
    set(texts ${texts} ${windows_dir}/${output} PARENT_SCOPE)
  endfunction()
  add_custom_command(OUTPUT ${KESTRANE_PACKAGING_DIR}/kestrane-manual.txt
                     COMMAND sh -c "'${KESTRANE_NROFF}' -man -Tascii '${CMAKE_SOURCE_DIR}/man/kestrane.1' | col -bx > '${KESTRANE_PACKAGING_DIR}/kestrane-manual.txt'"
                     DEPENDS man/kestrane.1 VERBATIM)
  kestrane_windows_text(${KESTRANE_PACKAGING_DIR}/kestrane-manual.txt kestrane.txt)
  kestrane_windows_text(${CMAKE_SOURCE_DIR}/README.md README.txt -DREADME=ON)
  kestrane_windows_text(${CMAKE_SOURCE_DIR}/LICENSE LICENSE.txt)
  kestrane_windows_text(${CMAKE_SOURCE_DIR}/examples/route.cfg example/route.cfg)
  kestrane_windows_text(${CMAKE_SOURCE_DIR}/packaging/windows/run-example.cmd
                        example/run-example.cmd)
  add_custom_target(windows_texts ALL DEPENDS ${texts})

  install(TARGETS kestrane RUNTIME DESTINATION .)
  install(FILES ${windows_dir}/README.txt ${windows_dir}/kestrane.txt ${windows_dir}/LICENSE.txt
          DESTINATION .)
  install(FILES ${windows_dir}/example/route.cfg ${windows_dir}/example/run-example.cmd
                ${example_index}
          DESTINATION example)
endif()

set(CPACK_PACKAGE_NAME kestrane)
set(CPACK_PACKAGE_VENDOR "The Kestrane developers")
set(CPACK_PACKAGE_CONTACT "${KESTRANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keeps the hub definitions of a routing file in step with the nodelist")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrane is for the operator of a node in a FidoNet-style network whose
routing configuration file lists, on DEFINE HUB lines, the nodes under each
hub. It reads a compiled version 7 nodelist index (NODEX.DAT and NODEX.NDX)
and rewrites every such line with the node numbers of the hub's current
members, through a temporary file that then takes the routing file's place
in one atomic step; a routing file that is already up to date is left as
it is.

It is made to run unattended, from cron, a mailer's event or a systemd
timer, beside the programs that use the same files: every open states a
share mode as on DOS and Windows and waits while another program's hold
refuses it, and a busy flag marks the index as in use. Failures and
warnings go to standard error, one line each, naming the file and the
cause. A dry run shows, as a unified diff, what a run would change, and
--check tells a monitoring system whether the file is up to date.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${CMAKE_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kestrane-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESTRANE_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
