# Lays out the build tree's resource folder on every build: the committed
# resources/ folder, then Leaflet from node_modules into maphtml/lib/leaflet.
set(_trovela_leaflet "${CMAKE_SOURCE_DIR}/node_modules/leaflet/dist")
add_custom_target(trovela_resources ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TROVELA_BUILD_RESOURCE_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/resources" "${TROVELA_BUILD_RESOURCE_DIR}"
  COMMAND ${CMAKE_COMMAND} -DSRC=${_trovela_leaflet} -DDST=${TROVELA_BUILD_RESOURCE_DIR}/maphtml/lib/leaflet
          -P "${CMAKE_SOURCE_DIR}/cmake/CopyIfPresent.cmake"
  COMMENT "Laying out the resource folder"
  VERBATIM)
