# Run by cpack after it made the packages. CPack's Debian generator adds
# postinst and postrm scripts that run ldconfig whenever a shared object sits
# one folder below /usr/lib, as a plug-in module in /usr/lib/clap does. Plug-in
# modules are not libraries the dynamic linker looks up, and Debian runs
# ldconfig through a trigger besides: such scripts are taken out again. Every
# package is then packed anew by dpkg-deb, which sorts its files and clamps
# their times to SOURCE_DATE_EPOCH, so that two builds give the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not unpack ${deb}")
  endif()
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      if(text STREQUAL "${${script}}")
        file(REMOVE "${tree}/DEBIAN/${script}")
      endif()
    endif()
  endforeach()
  # A -dbgsym package: its doc folder is that of the package it serves, as
  # Debian's are, and its checksums name the files by their paths in it.
  if(deb MATCHES "\\.ddeb$")
    file(STRINGS "${tree}/DEBIAN/control" name REGEX "^Package: ")
    string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" served "${name}")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${served}" "${tree}/usr/share/doc/${served}-dbgsym" SYMBOLIC)
    file(GLOB_RECURSE debug LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT debug)
    set(sums "")
    foreach(item ${debug})
      if(NOT IS_SYMLINK "${tree}/${item}")
        # Symbols are read, never run.
        file(CHMOD "${tree}/${item}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 "${tree}/${item}" sum)
        string(APPEND sums "${sum}  ${item}\n")
      endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not pack ${deb} again")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
