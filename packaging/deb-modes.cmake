# Run by cpack once it has made a Debian package. cpack gives the package's
# three members (debian-binary, control.tar.gz, data.tar.gz) the modes its
# own umask left them, so a packager with umask 002 would make other bytes;
# here they become 644, as dpkg-deb writes them. The members' headers are
# text, 60 bytes each, the mode at byte 40 and the length at byte 48.
set(mode "100644  ")
set(mode_file ${CPACK_TOPLEVEL_DIRECTORY}/member-mode)
file(WRITE ${mode_file} "${mode}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} size)
  set(offset 8)  # past "!<arch>\n"
  while(offset LESS size)
    file(READ ${package} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 member_mode)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member at byte ${offset}")
    endif()
    if(NOT member_mode STREQUAL mode)
      math(EXPR at "${offset} + 40")
      execute_process(
        COMMAND dd of=${package} bs=1 seek=${at} conv=notrunc status=none
        INPUT_FILE ${mode_file} RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "${package}: could not set a member's mode")
      endif()
    endif()
    math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()
file(REMOVE ${mode_file})
