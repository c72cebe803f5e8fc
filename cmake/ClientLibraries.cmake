# The C++ client libraries installed for programs of others (component "development"):
#   include/drawlink/{unicode,ole,bus,automation}/*.h   (they include each other as "ole/...", so
#                                                        both include/ and include/drawlink/ go on the path)
#   lib/libdrawlink_{unicode,ole,bus,automation}.a
#   lib/cmake/drawlink/drawlinkConfig.cmake     find_package(drawlink) -> drawlink::automation
#   lib/pkgconfig/drawlink.pc                   pkg-config --cflags --libs drawlink
# The static libraries keep their in-tree target names; only the installed files carry the prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DRAWLINK_CLIENT_LIBRARIES automation bus ole unicode)
foreach(library IN LISTS DRAWLINK_CLIENT_LIBRARIES)
  file(GLOB headers ${PROJECT_SOURCE_DIR}/${library}/*.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/drawlink/${library} COMPONENT development)
  install(FILES $<TARGET_FILE:${library}> DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RENAME ${CMAKE_STATIC_LIBRARY_PREFIX}drawlink_${library}${CMAKE_STATIC_LIBRARY_SUFFIX}
          COMPONENT development)
endforeach()

set(DRAWLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/drawlink)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/drawlinkConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/drawlinkConfig.cmake
                              INSTALL_DESTINATION ${DRAWLINK_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/drawlinkConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/drawlinkConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/drawlinkConfigVersion.cmake
        DESTINATION ${DRAWLINK_CMAKE_DIR} COMPONENT development)

# The .pc finds its prefix from its own place (pcfiledir), so the install may go to any --prefix.
file(RELATIVE_PATH DRAWLINK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/drawlink.pc.in ${CMAKE_CURRENT_BINARY_DIR}/drawlink.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/drawlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
