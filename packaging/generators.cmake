# Read by cpack for each generator. The archive unpacks into one folder of its
# own, named like the archive; the Debian package's files start at /usr.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
