# Installation and the Debian package, included by the top CMakeLists.txt.
# Installation: the program and its manual page, nothing else (the test
# helpers and any other targets are never installed).
include(GNUInstallDirs)
install(TARGETS bandix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual page names the printer device of this build in its FILES section.
# The manual's FILES section describes the printer this build prints to.
if(BANDIX_PRINTS_TO_QUEUE)
  file(READ man/files-queue.roff.in BANDIX_MAN_FILES)
else()
  file(READ man/files-device.roff.in BANDIX_MAN_FILES)
endif()
string(CONFIGURE "${BANDIX_MAN_FILES}" BANDIX_MAN_FILES @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  man/files-device.roff.in man/files-queue.roff.in)
string(STRIP "${BANDIX_MAN_FILES}" BANDIX_MAN_FILES)
configure_file(man/bandix.1.in ${PROJECT_BINARY_DIR}/man/bandix.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/bandix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT manual)

# The Debian package holds the manual page compressed, as Debian's policy
# asks, with the copyright file, the changelog and lintian's overrides; cmake
# --install leaves them out (component "package", excluded from a full
# installation). A machine
# without gzip, or a build for another system, makes no Debian package.
if(WIN32)
  # The Windows package instead: a zip of the program, its README and the
  # licence (cpack -G ZIP in the build folder, or the windows workflow).
  install(TARGETS bandix RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES package/README-windows.txt DESTINATION . RENAME README.txt
          COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES package/copyright DESTINATION . RENAME LICENSE.txt
          COMPONENT windows EXCLUDE_FROM_ALL)
  set(CPACK_PACKAGE_NAME "bandix")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_FILE_NAME "bandix-${PROJECT_VERSION}-windows-x64")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};bandix;windows;/")
  include(CPack)
  return()
endif()
find_program(BANDIX_GZIP gzip)
if(NOT BANDIX_GZIP)
  message(STATUS "bandix: no gzip found, so no Debian package")
  return()
endif()
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/package/bandix.1.gz ${PROJECT_BINARY_DIR}/package/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
  COMMAND ${BANDIX_GZIP} -9nc ${PROJECT_BINARY_DIR}/man/bandix.1 > ${PROJECT_BINARY_DIR}/package/bandix.1.gz
  COMMAND ${BANDIX_GZIP} -9nc ${PROJECT_SOURCE_DIR}/package/changelog > ${PROJECT_BINARY_DIR}/package/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/man/bandix.1 ${PROJECT_SOURCE_DIR}/package/changelog
  VERBATIM)
add_custom_target(bandix_package_files ALL
  DEPENDS ${PROJECT_BINARY_DIR}/package/bandix.1.gz ${PROJECT_BINARY_DIR}/package/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/package/bandix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT package EXCLUDE_FROM_ALL)
install(FILES package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT package EXCLUDE_FROM_ALL)
# lintian's override for the console text's own spelling ("Reseting").
install(FILES package/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME bandix COMPONENT package EXCLUDE_FROM_ALL)

# Debian package of the same files: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME "bandix")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "bandix developers <bandix@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "bandix developers <bandix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print wide plain-text files as vertical strips")
set(CPACK_PACKAGE_DESCRIPTION
  "bandix prints plain-text files that are wider than the paper. It cuts every
line into vertical strips of a fixed width (80 columns unless told otherwise)
and prints the strips one after another, each ending with a form feed or with
padding towards a page length, so that the sheets laid side by side show every
line whole. Output goes to the printer device or to a file.")
set(CPACK_DEBIAN_PACKAGE_SECTION "text")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The package takes the program and the package's files, not the plain manual.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};bandix;Unspecified;/;${PROJECT_BINARY_DIR};bandix;package;/")
# dpkg-shlibdeps (dpkg-dev) finds the linked libraries' packages and
# versions; without it the Depends of the C library is given here. libcups is
# loaded only when a queue is used, so it is never seen there and is named
# here: a build whose PRN is a queue needs it (Depends); one whose PRN is a
# device prints everything else without it (Recommends).
find_program(BANDIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(BANDIX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()
if(BANDIX_QUEUES AND BANDIX_PRINTS_TO_QUEUE)
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libcups2 (>= 2.4)")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcups2 (>= 2.4)")
  endif()
elseif(BANDIX_QUEUES)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcups2 (>= 2.4)")
endif()
include(CPack)

