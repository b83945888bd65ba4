# Writes a text file as DOS and Windows users read it: plain ASCII with
# CR LF line ends.
#   cmake -DINPUT=... -DOUTPUT=... [-DHOST=dos|windows [-DNAME=VALUE...]]
#         -P dos-text.cmake
# With HOST, INPUT is a template: a line "@@ all", "@@ dos" or
# "@@ windows" starts a part for every host or for that one alone; a line
# "@@ recipe NAME" stands for examples/recipes/NAME, indented, "@@ reasons"
# for the reasons of texts/reasons.txt that the host's programs give, and
# "@@ statuses" for texts/status.txt (cmake/texts.cmake renders them); any
# other line that begins with "@@" is a note and left out; @written_line@
# stands for the line of a written output, and @NAME@ for the value given
# as -DNAME=VALUE.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/texts.cmake)
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
# Before and after the values go in.
if(text MATCHES "[^\n -~]")
  message(FATAL_ERROR "${INPUT}: not plain ASCII text")
endif()
if(HOST)
  # Line by line, as a CMake list: the bytes a list gives a meaning of its
  # own travel as control bytes that no text holds.
  string(ASCII 1 semicolon)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(ASCII 4 backslash)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\\" "${backslash}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(kept "")
  set(keep ON)
  foreach(line IN LISTS lines)
    if(line MATCHES "^@@ (all|dos|windows)$")
      if(CMAKE_MATCH_1 STREQUAL "all" OR CMAKE_MATCH_1 STREQUAL HOST)
        set(keep ON)
      else()
        set(keep OFF)
      endif()
    elseif(keep AND line MATCHES "^@@ (recipe|reasons|statuses)( (.+))?$")
      if(CMAKE_MATCH_1 STREQUAL "recipe")
        ratelock_zip_recipe("${CMAKE_MATCH_3}" part)
      elseif(CMAKE_MATCH_1 STREQUAL "reasons")
        ratelock_zip_reasons(${HOST} part)
      else()
        ratelock_zip_statuses(part)
      endif()
      string(REPLACE ";" "${semicolon}" part "${part}")
      string(REPLACE "[" "${open}" part "${part}")
      string(REPLACE "]" "${close}" part "${part}")
      string(REPLACE "\\" "${backslash}" part "${part}")
      string(APPEND kept "${part}")
    elseif(keep AND NOT line MATCHES "^@@")
      string(APPEND kept "${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n+$" "\n" text "${kept}")
  string(REPLACE "${semicolon}" ";" text "${text}")
  string(REPLACE "${open}" "[" text "${text}")
  string(REPLACE "${close}" "]" text "${text}")
  string(REPLACE "${backslash}" "\\" text "${text}")
  ratelock_written_line(written_line)
  string(REGEX MATCHALL "@[A-Za-z_]+@" names "${text}")
  foreach(name IN LISTS names)
    string(REPLACE "@" "" name "${name}")
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "${INPUT}: no value for @${name}@")
    endif()
  endforeach()
  string(CONFIGURE "${text}" text @ONLY)
endif()
if(text MATCHES "[^\n -~]")
  message(FATAL_ERROR "${INPUT}: a value is not plain ASCII text")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
