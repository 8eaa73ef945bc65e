# The panel's fonts for either canvas (cairo/, d2d/): TESK_FONT_FILES,
# TESK_FONT_LICENCE, and the target tesk-fonts that copies them to
# TESK_FONTS_DIR in the build tree.
include_guard(GLOBAL)
# The Inter weights the panel draws with (the names fonts.cpp loads) and the
# font's licence, from Debian's fonts-inter.
set(inter_dir /usr/share/fonts/opentype/inter)
set(TESK_FONT_FILES
    ${inter_dir}/Inter-Medium.otf ${inter_dir}/Inter-SemiBold.otf ${inter_dir}/Inter-Bold.otf)
set(TESK_FONT_LICENCE /usr/share/doc/fonts-inter/copyright)
foreach(file ${TESK_FONT_FILES} ${TESK_FONT_LICENCE})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: run scripts/setup.sh (Debian package fonts-inter)")
  endif()
endforeach()
set(TESK_FONT_FILES ${TESK_FONT_FILES} CACHE INTERNAL "Font files shipped with the panel")
set(TESK_FONT_LICENCE ${TESK_FONT_LICENCE} CACHE INTERNAL "Licence of the shipped fonts")

# A copy in the build tree for programs and tests run from it (found beside
# CMakeCache.txt).
set(TESK_FONTS_DIR "${CMAKE_BINARY_DIR}/fonts" CACHE INTERNAL "Fonts folder in the build tree")
set(copies)
foreach(file ${TESK_FONT_FILES})
  get_filename_component(name ${file} NAME)
  list(APPEND copies "${TESK_FONTS_DIR}/${name}")
  add_custom_command(OUTPUT "${TESK_FONTS_DIR}/${name}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} "${TESK_FONTS_DIR}/${name}"
    DEPENDS ${file} VERBATIM)
endforeach()
add_custom_command(OUTPUT "${TESK_FONTS_DIR}/Inter-LICENSE.txt"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TESK_FONT_LICENCE}
          "${TESK_FONTS_DIR}/Inter-LICENSE.txt"
  DEPENDS ${TESK_FONT_LICENCE} VERBATIM)
add_custom_target(tesk-fonts DEPENDS ${copies} "${TESK_FONTS_DIR}/Inter-LICENSE.txt")
