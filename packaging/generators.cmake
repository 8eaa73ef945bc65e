# Read by cpack for each generator. The archive unpacks into one folder of its
# own, named like the archive, and leaves out what only Debian reads; the
# Debian package's files start at /usr.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL ${CPACK_TESK_ARCHIVE_COMPONENTS})
endif()
