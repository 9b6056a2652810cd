# SPDX-License-Identifier: MIT
# What an installation holds besides the program: the manual pages, the bash
# completion and (from po/) the message catalogues. Included from the
# top-level CMakeLists.txt after the program and the tests. The Debian package
# is built from debian/ (dpkg-buildpackage), which installs through this file.
#
# The second names (tunin's manual page and completion) are links made in the
# build tree and installed as files, so that install_manifest.txt lists them.

set(TUNKIT_MANDIR ${CMAKE_INSTALL_MANDIR}/man1)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/doc ${PROJECT_BINARY_DIR}/completion)
file(CREATE_LINK tunout.1 ${PROJECT_BINARY_DIR}/doc/tunin.1 SYMBOLIC)
install(FILES ${PROJECT_SOURCE_DIR}/doc/tunout.1 ${PROJECT_BINARY_DIR}/doc/tunin.1
  DESTINATION ${TUNKIT_MANDIR})

# bash-completion loads a completion by the command's name, so both names need
# a file; tunin's is a link to the one script that serves both.
set(TUNKIT_COMPLETIONSDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
file(CREATE_LINK tunout ${PROJECT_BINARY_DIR}/completion/tunin SYMBOLIC)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tunout ${PROJECT_BINARY_DIR}/completion/tunin
  DESTINATION ${TUNKIT_COMPLETIONSDIR})

add_subdirectory(po)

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
endif()
