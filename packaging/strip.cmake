# Run by cpack once the files are staged: every ELF file, the modules that
# a bundle folder installs as they are included, stripped as Debian strips
# them (no symbols beyond those needed, no compiler notes). For the Debian
# packages only the notes go here: cpack then moves the symbols into the
# -dbgsym packages.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(tool "${CPACK_TESK_STRIP}" --strip-unneeded)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(tool "${CPACK_TESK_OBJCOPY}")
endif()
foreach(file ${files})
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(
    COMMAND ${tool} --remove-section=.comment --remove-section=.note "${file}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not strip ${file}")
  endif()
endforeach()
