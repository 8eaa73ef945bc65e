# libsndfile and libsoxr for a cross build that has no packages of them: built
# statically from Debian's source packages (apt-get source) into
# <build>/deps/prefix, once; a later configure finds them there. They are the
# targets pkg-config would give (PkgConfig::SNDFILE, PkgConfig::SOXR).
# libsndfile decodes FLAC, Ogg Vorbis and Opus as Debian's does, through the
# Xiph libraries built the same way before it; MPEG (MP3) is left out.
set(deps ${CMAKE_BINARY_DIR}/deps)
set(deps_prefix ${deps}/prefix)

# tesk_dep(PACKAGE [CMAKE OPTION...]): CMake's build; with AUTOTOOLS first,
# the source's configure script.
function(tesk_dep package)
  if(EXISTS ${deps}/${package}.done)
    return()
  endif()
  set(options ${ARGN})
  set(autotools FALSE)
  if(options MATCHES "^AUTOTOOLS")
    list(POP_FRONT options)
    set(autotools TRUE)
  endif()
  file(MAKE_DIRECTORY ${deps}/src)
  file(GLOB source LIST_DIRECTORIES true ${deps}/src/${package}-*)
  if(NOT source)
    message(STATUS "Fetching the source package ${package}")
    execute_process(COMMAND apt-get source -qq ${package}
                    WORKING_DIRECTORY ${deps}/src COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB source LIST_DIRECTORIES true ${deps}/src/${package}-*)
  endif()
  list(FILTER source INCLUDE REGEX "/${package}-[^/]*$")
  list(GET source 0 source)
  message(STATUS "Building ${package} for ${CMAKE_SYSTEM_NAME}")
  set(jobs $ENV{TESK_JOBS})
  if(NOT jobs)
    set(jobs 2)
  endif()
  if(autotools)
    file(MAKE_DIRECTORY ${deps}/build-${package})
    execute_process(
      COMMAND ${source}/configure --host=x86_64-w64-mingw32 CC=${CMAKE_C_COMPILER}
              --prefix=${deps_prefix} --disable-shared --enable-static ${options}
      WORKING_DIRECTORY ${deps}/build-${package} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND make -j ${jobs} install WORKING_DIRECTORY ${deps}/build-${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(TOUCH ${deps}/${package}.done)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${source} -B ${deps}/build-${package} -G Ninja -Wno-dev
            --no-warn-unused-cli
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=${deps_prefix} -DCMAKE_FIND_ROOT_PATH=${deps_prefix}
            -DCMAKE_PREFIX_PATH=${deps_prefix} -DBUILD_SHARED_LIBS=OFF
            -DBUILD_TESTING=OFF -DBUILD_TESTS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF
            -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF
            -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_MANPAGES=OFF
            -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DINSTALL_DOCS=OFF -DBUILD_DOCS=OFF
            -DBUILD_CXXLIBS=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF ${options}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${deps}/build-${package} -j ${jobs}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${deps}/build-${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(TOUCH ${deps}/${package}.done)
endfunction()

tesk_dep(libogg)
# (Its configure adds -D_FORTIFY_SOURCE=2 unless one is given: mingw's needs libssp.)
tesk_dep(opus AUTOTOOLS --disable-doc --disable-extra-programs --disable-hardening
         "CFLAGS=-O2 -D_FORTIFY_SOURCE=0")
tesk_dep(flac)
tesk_dep(libvorbis)
# (FLAC's headers declare DLL imports unless told it is linked statically.)
tesk_dep(libsndfile -DENABLE_EXTERNAL_LIBS=ON -DCMAKE_C_FLAGS=-DFLAC__NO_DLL)
tesk_dep(libsoxr)

foreach(pair "SNDFILE=sndfile" "SOXR=soxr")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 library)
  add_library(PkgConfig::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(PkgConfig::${name} PROPERTIES
    IMPORTED_LOCATION ${deps_prefix}/lib/lib${library}.a
    INTERFACE_INCLUDE_DIRECTORIES ${deps_prefix}/include)
endforeach()
set_target_properties(PkgConfig::SNDFILE PROPERTIES INTERFACE_LINK_LIBRARIES
  "${deps_prefix}/lib/libFLAC.a;${deps_prefix}/lib/libvorbisenc.a;${deps_prefix}/lib/libvorbis.a;${deps_prefix}/lib/libopus.a;${deps_prefix}/lib/libogg.a")

# The header-only vector library, from the build machine's own package.
file(MAKE_DIRECTORY ${deps_prefix}/include)
if(NOT EXISTS ${deps_prefix}/include/simde)
  file(CREATE_LINK /usr/include/simde ${deps_prefix}/include/simde SYMBOLIC)
endif()
include_directories(SYSTEM ${deps_prefix}/include)
# M_PI and the other constants of math.h, which mingw's strict C++ mode hides.
add_compile_definitions(_USE_MATH_DEFINES)
