# `cmake --install --component clap` into a fresh prefix gives lib/clap with
# the module and its resource folder, and nothing else.
set(prefix "${WORK}/clap-install-prefix")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --component clap --prefix "${prefix}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install --component clap failed")
endif()
file(GLOB_RECURSE found RELATIVE "${prefix}" "${prefix}/*")
list(SORT found)
set(expected
  "lib/clap/MIRL TESK 1.0 Resources/Inter-Bold.otf"
  "lib/clap/MIRL TESK 1.0 Resources/Inter-LICENSE.txt"
  "lib/clap/MIRL TESK 1.0 Resources/Inter-Medium.otf"
  "lib/clap/MIRL TESK 1.0 Resources/Inter-SemiBold.otf"
  "lib/clap/MIRL TESK 1.0.clap")
file(REMOVE_RECURSE "${prefix}")
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "installed: ${found}")
endif()
