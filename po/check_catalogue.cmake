# SPDX-License-Identifier: MIT
# Test: the committed po/tunkit.pot against a fresh extraction from the code,
# and every translation against the template.
#   cmake -DXGETTEXT=... -DMSGCMP=... -DOPTIONS=... -DSOURCES=... -DTRANSLATIONS=...
#         -DSOURCE_DIR=... -DWORK_DIR=... -P check_catalogue.cmake
set(fresh ${WORK_DIR}/tunkit-extracted.pot)
set(committed ${SOURCE_DIR}/po/tunkit.pot)

execute_process(COMMAND ${XGETTEXT} ${OPTIONS} --output=${fresh} ${SOURCES}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
if(NOT EXISTS ${committed})
  message(FATAL_ERROR "po/tunkit.pot is missing: build the target 'pot'")
endif()

# msgcmp DEF REF fails for every text of REF that DEF lacks; without
# --use-untranslated an untranslated or fuzzy entry of DEF counts as lacking.
set(failed FALSE)
function(expect_all def ref problem)
  execute_process(COMMAND ${MSGCMP} ${ARGN} ${def} ${ref} RESULT_VARIABLE rc ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${problem}:\n${out}")
    set(failed TRUE PARENT_SCOPE)
  endif()
endfunction()

expect_all(${committed} ${fresh}
  "po/tunkit.pot lacks texts marked in the code (build the target 'pot')" --use-untranslated)
expect_all(${fresh} ${committed}
  "po/tunkit.pot holds texts no longer in the code (build the target 'pot')" --use-untranslated)
foreach(po IN LISTS TRANSLATIONS)
  expect_all(${po} ${committed} "${po} is incomplete (build the target 'update-po-<language>')")
endforeach()

# The template's header is filled in, not left with xgettext's placeholders.
foreach(placeholder "SOME DESCRIPTIVE TITLE" "YEAR THE PACKAGE" "FIRST AUTHOR" "charset=CHARSET")
  file(STRINGS ${committed} found REGEX "${placeholder}")
  if(found)
    message(SEND_ERROR "po/tunkit.pot keeps the placeholder '${placeholder}' (build the target 'pot')")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "message catalogue out of date")
endif()
