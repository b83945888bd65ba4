# The texts a sysop reads in more than one document, each kept once: the
# node recipes (examples/recipes/), the reasons of the line after a run
# (texts/reasons.txt) and the exit statuses (texts/status.txt), rendered
# here for the manual page and for each README.TXT. README.md's copies are
# checked against the same files by tests/packaging/texts_test.py, which
# also reads the rendered documents back.
# Included by a project (cmake/version.cmake) and by the script
# cmake/dos-text.cmake alike.
get_filename_component(RATELOCK_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.."
                       ABSOLUTE)
set(RATELOCK_RECIPES node.sh NODE.BAT SHARED.BAT NUMBERED.BAT)
set(RATELOCK_TEXT_SOURCES
  ${RATELOCK_SOURCE_ROOT}/texts/reasons.txt
  ${RATELOCK_SOURCE_ROOT}/texts/status.txt
  ${CMAKE_CURRENT_LIST_DIR}/texts.cmake)
foreach(recipe IN LISTS RATELOCK_RECIPES)
  list(APPEND RATELOCK_TEXT_SOURCES
       ${RATELOCK_SOURCE_ROOT}/examples/recipes/${recipe})
endforeach()

# The bytes a CMake list gives a meaning of its own travel through these
# functions as control bytes that no text holds; each function that gives
# a text back puts them back.
string(ASCII 1 ratelock_semicolon)
string(ASCII 2 ratelock_open)
string(ASCII 3 ratelock_close)
string(ASCII 4 ratelock_backslash)

function(ratelock_unescape var)
  set(text "${${var}}")
  string(REPLACE "${ratelock_semicolon}" ";" text "${text}")
  string(REPLACE "${ratelock_open}" "[" text "${text}")
  string(REPLACE "${ratelock_close}" "]" text "${text}")
  string(REPLACE "${ratelock_backslash}" "\\" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The lines of a text file, as a CMake list, its notes (lines that begin
# with "#") left out when asked.
function(ratelock_text_lines file notes out)
  file(READ ${file} text)
  if(text MATCHES "[\r${ratelock_semicolon}-${ratelock_backslash}]")
    message(FATAL_ERROR "${file}: holds a CR or a control byte")
  endif()
  string(REPLACE ";" "${ratelock_semicolon}" text "${text}")
  string(REPLACE "[" "${ratelock_open}" text "${text}")
  string(REPLACE "]" "${ratelock_close}" text "${text}")
  string(REPLACE "\\" "${ratelock_backslash}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  if(notes STREQUAL "NO_NOTES")
    list(FILTER lines EXCLUDE REGEX "^#")
  endif()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# A recipe's lines as a list.
function(ratelock_recipe_lines recipe out)
  ratelock_text_lines(${RATELOCK_SOURCE_ROOT}/examples/recipes/${recipe}
                      KEEP_NOTES lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# One line as the manual page's text: a backslash is written \e, and a line
# that begins with a dot or an apostrophe is no request.
function(ratelock_roff_line line out)
  string(REPLACE "${ratelock_backslash}" "${ratelock_backslash}e" line
         "${line}")
  if(line MATCHES "^[.']")
    set(line "${ratelock_backslash}&${line}")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# Lines of running text as the manual page wants them: each sentence on a
# line of its own.
function(ratelock_roff_sentences lines out)
  list(JOIN lines " " text)
  string(REPLACE ". " ".\n" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(text "")
  foreach(line IN LISTS lines)
    ratelock_roff_line("${line}" line)
    string(APPEND text "${line}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A recipe as the manual page shows it, in a literal display.
function(ratelock_manual_recipe recipe out)
  ratelock_recipe_lines(${recipe} lines)
  set(text ".Bd -literal -offset indent\n")
  foreach(line IN LISTS lines)
    ratelock_roff_line("${line}" line)
    string(APPEND text "${line}\n")
  endforeach()
  string(APPEND text ".Ed")
  ratelock_unescape(text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The hosts a reason may be marked as never given on ("  not on: dos
# windows"), and their names as the documents write them. The Linux
# programs give every reason.
set(RATELOCK_NOT_ON_HOSTS dos windows)
set(RATELOCK_HOST_NAME_dos DOS)
set(RATELOCK_HOST_NAME_windows Windows)

# The reasons of texts/reasons.txt, as lists: ${prefix}_texts the reasons,
# and for each reason N, ${prefix}_hint_N its hint's lines (without their
# indent) and ${prefix}_not_on_N the hosts that never give it.
function(ratelock_reasons prefix)
  ratelock_text_lines(${RATELOCK_SOURCE_ROOT}/texts/reasons.txt NO_NOTES
                      lines)
  set(texts "")
  set(n -1)
  foreach(line IN LISTS lines)
    if(line MATCHES "^        (.+)$")
      list(APPEND ${prefix}_hint_${n} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  not on: (.+)$")
      string(REPLACE " " ";" ${prefix}_not_on_${n} "${CMAKE_MATCH_1}")
      foreach(host IN LISTS ${prefix}_not_on_${n})
        if(NOT host IN_LIST RATELOCK_NOT_ON_HOSTS)
          message(FATAL_ERROR "texts/reasons.txt: no host \"${host}\"")
        endif()
      endforeach()
    elseif(line MATCHES "^[^ ]")
      list(APPEND texts "${line}")
      math(EXPR n "${n} + 1")
      set(${prefix}_hint_${n} "")
      set(${prefix}_not_on_${n} "")
    else()
      message(FATAL_ERROR "texts/reasons.txt: what is \"${line}\"?")
    endif()
  endforeach()
  set(${prefix}_texts "${texts}" PARENT_SCOPE)
  foreach(i RANGE ${n})
    set(${prefix}_hint_${i} "${${prefix}_hint_${i}}" PARENT_SCOPE)
    set(${prefix}_not_on_${i} "${${prefix}_not_on_${i}}" PARENT_SCOPE)
  endforeach()
endfunction()

# The statuses of texts/status.txt: ${prefix}_codes the statuses, for each
# ${prefix}_lines_CODE its lines, and ${prefix}_after the lines of the
# paragraph after them.
function(ratelock_statuses prefix)
  ratelock_text_lines(${RATELOCK_SOURCE_ROOT}/texts/status.txt NO_NOTES
                      lines)
  set(codes "")
  set(code "")
  set(after "")
  set(in_after OFF)
  foreach(line IN LISTS lines)
    if(in_after)
      list(APPEND after "${line}")
    elseif(line STREQUAL "--")
      set(in_after ON)
    elseif(line MATCHES "^[0-9]+$")
      set(code ${line})
      list(APPEND codes ${code})
      set(${prefix}_lines_${code} "")
    elseif(line STREQUAL "")
      set(code "")
    elseif(code STREQUAL "")
      message(FATAL_ERROR "texts/status.txt: \"${line}\" is of no status")
    else()
      list(APPEND ${prefix}_lines_${code} "${line}")
    endif()
  endforeach()
  set(${prefix}_codes "${codes}" PARENT_SCOPE)
  set(${prefix}_after "${after}" PARENT_SCOPE)
  foreach(code IN LISTS codes)
    set(${prefix}_lines_${code} "${${prefix}_lines_${code}}" PARENT_SCOPE)
  endforeach()
endfunction()

# What the manual page adds to the hint of a reason that the hosts
# not_on never give: "(not on DOS)", "(not on DOS or Windows)"; empty for
# a reason every host gives.
function(ratelock_not_on_note not_on out)
  set(names "")
  foreach(host IN LISTS not_on)
    list(APPEND names "${RATELOCK_HOST_NAME_${host}}")
  endforeach()
  set(note "")
  if(names)
    list(JOIN names " or " names)
    set(note "(not on ${names})")
  endif()
  set(${out} "${note}" PARENT_SCOPE)
endfunction()

# The manual page's list of the reasons after "not written:", each with
# its hint and the hosts that never give it.
function(ratelock_manual_reasons out)
  ratelock_reasons(reason)
  list(LENGTH reason_texts count)
  math(EXPR last "${count} - 1")
  set(text ".Bl -tag -width Ds\n")
  foreach(i RANGE 1 ${last})
    list(GET reason_texts ${i} reason)
    string(APPEND text ".It Ql ${reason}\n")
    foreach(line IN LISTS reason_hint_${i})
      ratelock_roff_line("${line}" line)
      string(APPEND text "${line}\n")
    endforeach()
    ratelock_not_on_note("${reason_not_on_${i}}" note)
    if(note)
      string(APPEND text "${note}\n")
    endif()
  endforeach()
  string(APPEND text ".El")
  ratelock_unescape(text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The line of a written output, as the programs print it after the name.
function(ratelock_written_line out)
  ratelock_reasons(reason)
  list(GET reason_texts 0 written)
  ratelock_unescape(written)
  set(${out} "${written}" PARENT_SCOPE)
endfunction()

# The manual page's EXIT STATUS list and the paragraph after it.
function(ratelock_manual_statuses out)
  ratelock_statuses(status)
  set(text ".Bl -tag -width 255\n")
  foreach(code IN LISTS status_codes)
    string(APPEND text ".It ${code}\n")
    ratelock_roff_sentences("${status_lines_${code}}" lines)
    string(APPEND text "${lines}")
  endforeach()
  ratelock_roff_sentences("${status_after}" lines)
  string(APPEND text ".El\n.Pp\n${lines}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  ratelock_unescape(text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The README.TXT forms, for host (dos or windows), as text with LF line
# ends: a recipe indented by four blanks, the reasons a host's programs
# give, and the statuses.
function(ratelock_zip_recipe recipe out)
  ratelock_recipe_lines(${recipe} lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND text "\n")
    else()
      string(APPEND text "    ${line}\n")
    endif()
  endforeach()
  ratelock_unescape(text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(ratelock_zip_reasons host out)
  ratelock_reasons(reason)
  list(LENGTH reason_texts count)
  math(EXPR last "${count} - 1")
  set(text "")
  foreach(i RANGE 1 ${last})
    if(host IN_LIST reason_not_on_${i})
      continue()
    endif()
    list(GET reason_texts ${i} reason)
    string(APPEND text "    ${reason}\n")
    foreach(line IN LISTS reason_hint_${i})
      string(APPEND text "        ${line}\n")
    endforeach()
  endforeach()
  ratelock_unescape(text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(ratelock_zip_statuses out)
  ratelock_statuses(status)
  set(text "")
  foreach(code IN LISTS status_codes)
    set(lead "${code}     ")
    foreach(line IN LISTS status_lines_${code})
      string(SUBSTRING "${lead}" 0 5 lead)
      string(APPEND text "${lead}${line}\n")
      set(lead "     ")
    endforeach()
    string(APPEND text "\n")
  endforeach()
  foreach(line IN LISTS status_after)
    string(APPEND text "${line}\n")
  endforeach()
  ratelock_unescape(text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
