# Installing the Tarn library for applications: `cmake --install` puts the
# static layer libraries from platform up to components in lib/tarn/, the
# headers the components' interface reaches in include/tarn/ (the folders as in
# src/), and the CMake package in lib/cmake/Tarn/, so that an application's
#   find_package(Tarn REQUIRED)
#   target_link_libraries(app PRIVATE Tarn::tarn)
# builds against it; the package finds Threads, ZLIB and ICU itself.
include(CMakePackageConfigHelpers)

set(TARN_PACKAGE_VERSION 3.08)
set(TARN_INSTALL_LAYERS platform core storage_formats storage_files storage_keys storage_records storage_btree
    storage_blobs storage_tables storage engine expressions cursor sql components)
# The headers an application includes; the installed set is these and every
# project header they include, followed to the end.
set(TARN_PUBLIC_HEADERS
    components/tarn_session_list.h components/tarn_session.h components/tarn_database.h components/tarn_table.h
    components/tarn_query.h components/tarn_blob_stream.h components/tarn_table_stream.h core/errors.h)

# The project headers (relative to src/) the given ones include, themselves included.
function(tarn_header_closure out)
  set(seen "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${header})
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${header})
    file(STRINGS ${CMAKE_SOURCE_DIR}/src/${header} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      if(EXISTS ${CMAKE_SOURCE_DIR}/src/${included})
        list(APPEND todo ${included})
      endif()
    endforeach()
  endwhile()
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Tarn::tarn: everything an application links (the shell already owns the
# target name "tarn").
add_library(tarn_library INTERFACE)
target_link_libraries(tarn_library INTERFACE components)
set_target_properties(tarn_library PROPERTIES EXPORT_NAME tarn)
foreach(layer IN LISTS TARN_INSTALL_LAYERS)
  set_target_properties(${layer} PROPERTIES EXPORT_NAME tarn_${layer})
endforeach()

install(TARGETS ${TARN_INSTALL_LAYERS} tarn_library EXPORT TarnTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarn)
tarn_header_closure(tarn_headers ${TARN_PUBLIC_HEADERS})
foreach(header IN LISTS tarn_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn/${folder})
endforeach()

set(TARN_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarn)
install(EXPORT TarnTargets NAMESPACE Tarn:: DESTINATION ${TARN_CONFIG_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TarnConfig.cmake.in ${CMAKE_BINARY_DIR}/TarnConfig.cmake
                              INSTALL_DESTINATION ${TARN_CONFIG_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TarnConfigVersion.cmake VERSION ${TARN_PACKAGE_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TarnConfig.cmake ${CMAKE_BINARY_DIR}/TarnConfigVersion.cmake
        DESTINATION ${TARN_CONFIG_DIR})
