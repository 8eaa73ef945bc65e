# Run by cpack once the files are staged: every ELF file, the modules that
# a bundle folder installs as they are included, stripped as Debian strips
# them (no symbols beyond those needed, no compiler notes).
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file ${files})
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(
    COMMAND "${CPACK_TESK_STRIP}" --remove-section=.comment --remove-section=.note
            --strip-unneeded "${file}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not strip ${file}")
  endif()
endforeach()
