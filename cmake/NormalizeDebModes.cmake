# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# A .deb is an ar archive whose three member headers (debian-binary,
# control.tar.*, data.tar.*) carry the mode of CPack's scratch files, that is
# the umask of whoever ran cpack: rw-r--r-- under 022, rw-rw-r-- under 002.
# Each header's mode becomes rw-r--r--, as dpkg-deb writes it, so the
# package's bytes do not depend on the umask. The members themselves are not
# touched.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  file(SIZE "${package}" package_size)
  set(mode_file "${package}.mode")
  file(WRITE "${mode_file}" "100644  ") # the 8-byte field, padded with spaces
  set(header 8)
  while(header LESS package_size)
    # name[16] mtime[12] uid[6] gid[6] mode[8] size[10] "`\n"
    file(READ "${package}" fields OFFSET ${header} LIMIT 60)
    string(SUBSTRING "${fields}" 58 2 end_mark)
    string(SUBSTRING "${fields}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT end_mark STREQUAL "`\n" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${header}")
    endif()
    math(EXPR mode_at "${header} + 40")
    execute_process(COMMAND dd if=${mode_file} of=${package} bs=1 seek=${mode_at} count=8
                            conv=notrunc status=none
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${package}: cannot write the mode of the member at byte ${header}")
    endif()
    # Members start on even offsets.
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  file(REMOVE "${mode_file}")
endforeach()
