# Unit builds (QUORIX_UNITY_BUILD, on in CI): a target's files compile a few at a time in one unit, so
# the heavy headers (JSON, GoogleTest, the HTTP server) are read and their templates compiled once per
# unit instead of once per file. A file whose private names clash with another's is listed in
# unity_alone.txt and compiles alone. Releases and day-to-day builds compile file by file.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt QUORIX_UNITY_ALONE REGEX "^[^#]")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity_alone.txt)

function(quorix_unity target)
  if(NOT QUORIX_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  # GCC takes the files a unit includes for headers and warns of the types in their anonymous
  # namespaces; each file still has them to itself.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  foreach(relative IN LISTS QUORIX_UNITY_ALONE)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${relative} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
