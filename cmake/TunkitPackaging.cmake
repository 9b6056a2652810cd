# SPDX-License-Identifier: MIT
# What an installation holds besides the program: the manual pages, the bash
# completion and (from po/) the message catalogues; and the Debian package.
# Included from the top-level CMakeLists.txt after the program and the tests.

install(FILES ${PROJECT_SOURCE_DIR}/doc/tunout.1 ${PROJECT_SOURCE_DIR}/doc/tunin.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a completion by the command's name, so both names need
# a file; tunin's is a link to the one script that serves both.
set(TUNKIT_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tunout DESTINATION ${TUNKIT_COMPLETIONSDIR})
install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink tunout
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TUNKIT_COMPLETIONSDIR}/tunin\")")

add_subdirectory(po)

# The Debian package: `cmake --build <dir> --target package`. It installs under
# /usr; the program finds its catalogues relative to its own directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunkit)
set(CPACK_PACKAGE_VENDOR "tunkit")
set(CPACK_PACKAGE_CONTACT "tunkit developers <tunkit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tunout plays raw, WAVE, AU and VOC sound files on an ALSA PCM device, and
tunin records from one, into one file, standard output or a series of files.
When the device refuses the sample format of the data, the samples are
converted to the widest format it accepts.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING)
  # The package is for the target: dpkg-shlibdeps then reads the target's
  # binaries with the target's tools and looks up its multiarch libraries.
  execute_process(COMMAND dpkg-architecture -q DEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackTarget.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
    "set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})\n"
    "set(ENV{DEB_HOST_GNU_TYPE} ${CMAKE_LIBRARY_ARCHITECTURE})\n"
    "set(ENV{DEB_HOST_MULTIARCH} ${CMAKE_LIBRARY_ARCHITECTURE})\n")
endif()
include(CPack)

if(TARGET tunkit_integration_tests)
  # The installation tests stage `cmake --install` of this build tree.
  target_compile_definitions(tunkit_integration_tests PRIVATE
    TUNKIT_CMAKE_COMMAND="${CMAKE_COMMAND}"
    TUNKIT_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TUNKIT_INSTALL_BINDIR="${CMAKE_INSTALL_BINDIR}"
    TUNKIT_INSTALL_MANDIR="${CMAKE_INSTALL_MANDIR}"
    TUNKIT_INSTALL_LOCALEDIR="${CMAKE_INSTALL_LOCALEDIR}"
    TUNKIT_COMPLETIONSDIR="${TUNKIT_COMPLETIONSDIR}")
  add_dependencies(tunkit_integration_tests translations)

  # The package itself: built into a scratch directory and looked into.
  add_test(NAME package.deb
    COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${PROJECT_BINARY_DIR}
      -DCPACK=${CMAKE_CPACK_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/CheckPackage.cmake)
endif()
