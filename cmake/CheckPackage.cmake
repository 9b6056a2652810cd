# SPDX-License-Identifier: MIT
# Test: the Debian package of this build tree holds both program names, the
# manual pages, the catalogues and the completion, and depends on the ALSA
# library.   cmake -DBINARY_DIR=... -DCPACK=... -P CheckPackage.cmake
set(scratch ${BINARY_DIR}/package-test)
file(REMOVE_RECURSE ${scratch})
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake -B ${scratch}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB deb ${scratch}/*.deb)
list(LENGTH deb count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${scratch}, found: ${deb}")
endif()

execute_process(COMMAND dpkg-deb --field ${deb} Depends
  OUTPUT_VARIABLE depends RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT depends MATCHES "(^|, )libasound2( |,|$)")
  message(SEND_ERROR "Depends does not name libasound2: '${depends}'")
endif()

execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE contents RESULT_VARIABLE rc)
foreach(path
    "./usr/bin/tunout"
    "./usr/bin/tunin -> tunout"
    "./usr/share/man/man1/tunout.1"
    "./usr/share/man/man1/tunin.1"
    "./usr/share/locale/de/LC_MESSAGES/tunkit.mo"
    "./usr/share/bash-completion/completions/tunout"
    "./usr/share/bash-completion/completions/tunin -> tunout")
  string(FIND "${contents}" " ${path}\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the package lacks ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE ${scratch})
