# The release packages, made by scripts/release.sh (GANDREL_RELEASE=ON). The script builds and
# tests this folder, then puts the tested files into release/runtime (the DLLs, the probe,
# README.md, BUILDINFO, SHA256SUMS) and release/debug (the debug files, SHA256SUMS-debug) and
# runs cpack: the packages hold exactly what was tested. Both unpack into one folder named after
# the package, so the debug files land beside the files they describe.
set(GANDREL_PACKAGE_NAME "Gandrel-${PROJECT_VERSION}-win32")
if(GANDREL_CHANNEL_KIND STREQUAL "test")
  # Never mistaken for a release a key can trust: the name says what the library holds.
  string(APPEND GANDREL_PACKAGE_NAME "-TEST-SETTINGS")
endif()
set(stage ${CMAKE_BINARY_DIR}/release)
file(CONFIGURE OUTPUT ${stage}/package_name.txt CONTENT "${GANDREL_PACKAGE_NAME}\n")
file(CONFIGURE OUTPUT ${stage}/version.txt CONTENT "${PROJECT_VERSION}\n")
file(CONFIGURE OUTPUT ${stage}/toolchain.txt CONTENT "${CMAKE_CXX_COMPILER}\n${CMAKE_LINKER}\n")

set(perm FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(DIRECTORY ${stage}/runtime/ DESTINATION . COMPONENT runtime ${perm})
install(DIRECTORY ${stage}/debug/ DESTINATION . COMPONENT debug ${perm})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Gandrel)
set(CPACK_PACKAGE_VENDOR Quintavel)
set(CPACK_PACKAGE_FILE_NAME ${GANDREL_PACKAGE_NAME})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime debug)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME ${GANDREL_PACKAGE_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${GANDREL_PACKAGE_NAME}-debug)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
