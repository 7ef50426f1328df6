# What an operator installs, and the packages made of it.
#
# Linux: bin/kestrane, the manual page (compressed), share/doc/kestrane
# (the README and the lock protocol compressed, the example with its
# compiled index and a conf file for the systemd units, the copyright file
# in Debian's machine-readable form), the systemd units with their
# generator, and the bash completion. The .deb, which lintian passes even
# when pedantic, adds Debian's changelog and lintian's overrides; the
# tarball, which unpacks anywhere, leaves out the systemd units. Windows: a ZIP with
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

  # Documentation over 4 kB compressed, as Debian's policy asks of a package;
  # an install under a prefix has the same files.
  foreach(doc README.md docs/share-modes.md)
    get_filename_component(doc_name ${doc} NAME)
    kestrane_gzip(${CMAKE_SOURCE_DIR}/${doc} ${KESTRANE_PACKAGING_DIR}/${doc_name}.gz)
    list(APPEND compressed_docs ${KESTRANE_PACKAGING_DIR}/${doc_name}.gz)
  endforeach()
  add_custom_target(packaging_docs ALL DEPENDS ${compressed_docs})

  install(TARGETS kestrane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (the packages') leaves out the compiler's name and
  # version too, as Debian's own packages do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrane\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  install(FILES ${KESTRANE_PACKAGING_DIR}/kestrane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${compressed_docs} ${KESTRANE_PACKAGING_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/route.cfg examples/NODELIST.txt examples/POINTS.txt ${example_index}
                packaging/systemd/kestrane-setup.conf
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The systemd units, where systemd looks for them under /usr and
  # /usr/local (lib/, whatever the libraries' directory is). The service
  # names the program by its installed path, known only when installing:
  # the prefix of cmake --install --prefix, or the package's.
  set(systemd_dir lib/systemd)
  # Made in a directory of each destination's own, so that two installs at
  # once (the tests make packages in parallel) do not write one file.
  install(CODE "
    set(KESTRANE_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrane\")
    string(SHA1 destination \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
    set(service_dir \"${KESTRANE_PACKAGING_DIR}/systemd-\${destination}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/kestrane@.service.in\"
                   \"\${service_dir}/kestrane@.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${systemd_dir}/system\" TYPE FILE
         FILES \"\${service_dir}/kestrane@.service\")"
    COMPONENT systemd)
  install(FILES packaging/systemd/kestrane@.timer packaging/systemd/kestrane@.path
          DESTINATION ${systemd_dir}/system COMPONENT systemd)
  install(PROGRAMS packaging/systemd/kestrane-generator
          DESTINATION ${systemd_dir}/system-generators COMPONENT systemd)
  install(FILES packaging/bash-completion/kestrane
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

  # What only the .deb holds: Debian's changelog and lintian's overrides
  # mean nothing to an install under a prefix (cmake/CPackProjectConfig.cmake.in puts them
  # into the .deb alone).
  install(FILES ${KESTRANE_PACKAGING_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kestrane
          COMPONENT debian EXCLUDE_FROM_ALL)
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
configure_file(cmake/CPackProjectConfig.cmake.in ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
