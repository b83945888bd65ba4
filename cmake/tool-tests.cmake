# Tests that need a tool the machine may lack. Such a test is registered
# whether or not the tool is there: without it, the test only says what is
# missing and CTest reports it as skipped, never as passed and never left
# out unseen (CI fails on any skip it does not know).
#
#   ratelock_find_tools(TOOL...)
#     finds each program, as RATELOCK_TOOL_<TOOL> (upper case, '-' and '.'
#     as '_'), also in the system folders that hold mkfs.fat and the like.
#   ratelock_tool_test(NAME name TOOLS TOOL... COMMAND command...
#                      [PROPERTIES property value...])
#     adds the test name, or where a TOOL was not found, one that is
#     skipped with the reason.
#   ratelock_skipped_test(NAME reason...)
#     adds the test NAME as one that is skipped and says why.

function(ratelock_tool_variable tool out)
  string(TOUPPER "${tool}" name)
  string(REGEX REPLACE "[-.]" "_" name "${name}")
  set(${out} RATELOCK_TOOL_${name} PARENT_SCOPE)
endfunction()

function(ratelock_find_tools)
  foreach(tool IN LISTS ARGN)
    ratelock_tool_variable(${tool} variable)
    find_program(${variable} ${tool} PATHS /usr/sbin /sbin)
  endforeach()
endfunction()

function(ratelock_skipped_test name)
  string(JOIN " " reason ${ARGN})
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()

function(ratelock_tool_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "TOOLS;COMMAND;PROPERTIES")
  set(missing "")
  foreach(tool IN LISTS arg_TOOLS)
    ratelock_tool_variable(${tool} variable)
    if(NOT ${variable})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    ratelock_skipped_test(${arg_NAME} "not found on this machine: ${missing}")
  else()
    # Word by word, so that an empty argument stays one.
    set(call "add_test(NAME ${arg_NAME} COMMAND")
    foreach(word IN LISTS arg_COMMAND)
      string(APPEND call " [==[${word}]==]")
    endforeach()
    cmake_language(EVAL CODE "${call})")
    if(arg_PROPERTIES)
      set_tests_properties(${arg_NAME} PROPERTIES ${arg_PROPERTIES})
    endif()
  endif()
endfunction()
