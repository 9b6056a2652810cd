# SPDX-License-Identifier: MIT
# Extracts the marked texts into the template and fills in the header fields
# that xgettext leaves as placeholders: the title, the copyright line, the
# author line and the character set.
#   cmake -DXGETTEXT=... -DOPTIONS=... -DSOURCES=... -DOUTPUT=... -P write_template.cmake
execute_process(COMMAND ${XGETTEXT} ${OPTIONS} --output=${OUTPUT} ${SOURCES}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
file(READ ${OUTPUT} pot)
string(TIMESTAMP year "%Y" UTC)
string(REPLACE "# SOME DESCRIPTIVE TITLE.\n"
  "# SPDX-License-Identifier: MIT\n# Messages of tunkit, the ALSA sound file player and recorder.\n"
  pot "${pot}")
string(REGEX REPLACE "# Copyright \\(C\\) YEAR [^\n]*\n"
  "# Copyright (C) ${year} the tunkit developers\n" pot "${pot}")
string(REGEX REPLACE "# FIRST AUTHOR [^\n]*\n" "" pot "${pot}")
string(REPLACE "charset=CHARSET" "charset=UTF-8" pot "${pot}")
file(WRITE ${OUTPUT} "${pot}")
