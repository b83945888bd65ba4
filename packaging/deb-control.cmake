# Run by cpack once it has made a Debian package, before deb-modes.cmake:
# puts right two fields of the control file that cpack cannot be told.
#  - Installed-Size as dpkg-gencontrol, and so every package of Debian's
#    own, counts it: each file's size in KiB rounded up, and 1 KiB for
#    each link and each folder, the package's root and its DEBIAN folder
#    among them. cpack sums the bytes that stat gives, and so counts each
#    folder as 4 KiB and each link as the file it names.
#  - Static-Built-Using, where the programs hold a C library linked
#    statically: the source package and version of the one they were
#    linked with (CPACK_RATELOCK_STATIC_BUILT_USING), so that an update
#    of it shows that the package wants a rebuild.
# The control archive is made anew, with the same names, owners, modes and
# time as cpack gave it, and put in place of the old one.
find_program(dpkg_deb dpkg-deb)
find_program(tar tar)
find_program(gzip gzip)
foreach(tool dpkg_deb tar gzip)
  if(NOT ${tool})
    message(FATAL_ERROR "the Debian package's control file needs ${tool}")
  endif()
endforeach()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "no SOURCE_DATE_EPOCH for the control archive")
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})

# The size in KiB that dpkg-gencontrol gives the files of a package.
function(installed_size package out)
  execute_process(COMMAND ${dpkg_deb} --contents ${package}
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${package}: dpkg-deb cannot list its files")
  endif()
  # The package's root and its DEBIAN folder.
  set(size 2)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES " \\./$")
      continue()  # the root, should it be listed, is counted already
    endif()
    # "-rw-r--r-- root/root 1510 2026-12-24 23:47 ./usr/...": the type,
    # then the size in bytes.
    if(NOT line MATCHES "^(.)[^ ]* +[^ ]+ +([0-9]+) ")
      message(FATAL_ERROR "${package}: dpkg-deb lists \"${line}\"")
    endif()
    set(type "${CMAKE_MATCH_1}")
    set(bytes "${CMAKE_MATCH_2}")
    if(type STREQUAL "-")
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    elseif(type STREQUAL "h")
      # A second name of a file already counted.
    else()
      # A folder, or a link, whose size is that of the name it holds:
      # never more than 1 KiB here.
      math(EXPR size "${size} + 1")
    endif()
  endforeach()
  set(${out} ${size} PARENT_SCOPE)
endfunction()

set(work ${CPACK_TOPLEVEL_DIRECTORY}/control-fields)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/control)
  execute_process(COMMAND ${dpkg_deb} --control ${package} ${work}/control
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${package}: dpkg-deb cannot read its control files")
  endif()
  file(GLOB members RELATIVE ${work}/control ${work}/control/*)
  if(NOT members STREQUAL "control;md5sums")
    message(FATAL_ERROR "${package}: control files ${members}, not "
                        "control and md5sums")
  endif()

  file(READ ${work}/control/control control)
  if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
    message(FATAL_ERROR "${package}: no Installed-Size in its control file")
  endif()
  installed_size(${package} size)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n"
         "\nInstalled-Size: ${size}\n" mended "${control}")
  if(CPACK_RATELOCK_STATIC_BUILT_USING)
    string(REGEX REPLACE "\n+$" "" mended "${mended}")
    string(APPEND mended
           "\nStatic-Built-Using: ${CPACK_RATELOCK_STATIC_BUILT_USING}\n")
  endif()
  file(WRITE ${work}/control/control "${mended}")

  # As cpack writes it: the control file, then the sums, each root's and
  # 644, no entry for the folder.
  execute_process(
    COMMAND ${tar} --create --format=gnu --owner=root:0 --group=root:0
            --mode=0644 --mtime=@${epoch} --file=${work}/control.tar
            --directory=${work}/control ./control ./md5sums
    RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND ${gzip} -9 -n ${work}/control.tar
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "${package}: could not make the control archive")
  endif()
  file(SIZE ${work}/control.tar.gz length)

  # The package's ar members in order: the new control archive in place of
  # the old, under a header that differs in its length alone. A header is
  # text, 60 bytes, the name first and the length at byte 48.
  file(SIZE ${package} total)
  set(offset 8)  # past "!<arch>\n"
  set(parts "")
  set(part 0)
  while(offset LESS total)
    file(READ ${package} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 0 16 name)
    string(STRIP "${name}" name)
    string(SUBSTRING "${header}" 48 10 old_length)
    string(STRIP "${old_length}" old_length)
    if(NOT old_length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member at byte ${offset}")
    endif()
    math(EXPR next "${offset} + 60 + ${old_length} + ${old_length} % 2")
    if(name MATCHES "^control\\.tar\\.gz/?$")
      # Everything before the member, its new header, the archive, and a
      # byte to keep the next member at an even offset.
      math(EXPR part "${part} + 1")
      execute_process(COMMAND head -c ${offset} ${package}
                      OUTPUT_FILE ${work}/part${part} RESULT_VARIABLE failed)
      list(APPEND parts ${work}/part${part})
      string(SUBSTRING "${header}" 0 48 start)
      string(SUBSTRING "${length}          " 0 10 field)
      string(SUBSTRING "${header}" 58 2 end)
      file(WRITE ${work}/header "${start}${field}${end}")
      list(APPEND parts ${work}/header ${work}/control.tar.gz)
      math(EXPR odd "${length} % 2")
      if(odd)
        file(WRITE ${work}/pad "\n")
        list(APPEND parts ${work}/pad)
      endif()
      math(EXPR part "${part} + 1")
      math(EXPR from "${next} + 1")  # tail counts from 1
      execute_process(COMMAND tail -c +${from} ${package}
                      OUTPUT_FILE ${work}/part${part} RESULT_VARIABLE more)
      list(APPEND parts ${work}/part${part})
      if(failed OR more)
        message(FATAL_ERROR "${package}: could not copy its members")
      endif()
      break()
    endif()
    set(offset ${next})
  endwhile()
  if(NOT parts)
    message(FATAL_ERROR "${package}: no control.tar.gz member")
  endif()
  execute_process(COMMAND cat ${parts} OUTPUT_FILE ${work}/package.deb
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${package}: could not put its members together")
  endif()
  file(RENAME ${work}/package.deb ${package})
endforeach()
file(REMOVE_RECURSE ${work})
