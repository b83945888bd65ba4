# Writes a text file as DOS and Windows users read it: plain ASCII with
# CR LF line ends. With MANDOC set, INPUT is a manual page, rendered first.
#   cmake -DINPUT=... -DOUTPUT=... [-DMANDOC=...] -P dos-text.cmake
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -T ascii -O width=78 ${INPUT}
    OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "mandoc could not render ${INPUT}")
  endif()
  # The terminal form marks bold and underlined letters by overstriking.
  string(ASCII 8 backspace)
  string(REGEX REPLACE ".${backspace}" "" text "${text}")
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
