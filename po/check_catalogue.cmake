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

set(failed FALSE)
# msgcmp DEF REF fails for every text of REF that DEF lacks.
execute_process(COMMAND ${MSGCMP} --use-untranslated ${committed} ${fresh}
  RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "po/tunkit.pot lacks texts marked in the code "
    "(build the target 'pot'):\n${out}")
  set(failed TRUE)
endif()
execute_process(COMMAND ${MSGCMP} --use-untranslated ${fresh} ${committed}
  RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "po/tunkit.pot holds texts no longer in the code "
    "(build the target 'pot'):\n${out}")
  set(failed TRUE)
endif()
foreach(po IN LISTS TRANSLATIONS)
  # Without --use-untranslated an untranslated or fuzzy entry counts as missing.
  execute_process(COMMAND ${MSGCMP} ${po} ${committed} RESULT_VARIABLE rc ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${po} is incomplete:\n${out}")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "message catalogue out of date")
endif()
