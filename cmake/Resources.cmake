# Lays out the build tree's resource folder: the committed resources/ folder,
# then Leaflet from node_modules into maphtml/lib/leaflet. It runs when one of
# those files changed (or a file was added or removed: the lists are globbed
# again at every build), so a build with nothing changed does nothing. A copy
# in the build tree changed by hand is put right by touching its source or by
# deleting the stamp file (build/<preset>/resources.stamp).
set(_trovela_leaflet "${CMAKE_SOURCE_DIR}/node_modules/leaflet/dist")
file(GLOB_RECURSE _trovela_resource_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/*")
file(GLOB_RECURSE _trovela_leaflet_files CONFIGURE_DEPENDS "${_trovela_leaflet}/*")
set(_trovela_resources_stamp "${CMAKE_BINARY_DIR}/resources.stamp")
add_custom_command(
  OUTPUT "${_trovela_resources_stamp}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TROVELA_BUILD_RESOURCE_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/resources" "${TROVELA_BUILD_RESOURCE_DIR}"
  COMMAND ${CMAKE_COMMAND} -DSRC=${_trovela_leaflet} -DDST=${TROVELA_BUILD_RESOURCE_DIR}/maphtml/lib/leaflet
          -P "${CMAKE_SOURCE_DIR}/cmake/CopyIfPresent.cmake"
  COMMAND ${CMAKE_COMMAND} -E touch "${_trovela_resources_stamp}"
  DEPENDS ${_trovela_resource_files} ${_trovela_leaflet_files} "${CMAKE_SOURCE_DIR}/cmake/CopyIfPresent.cmake"
  COMMENT "Laying out the resource folder"
  VERBATIM)
add_custom_target(trovela_resources ALL DEPENDS "${_trovela_resources_stamp}")
