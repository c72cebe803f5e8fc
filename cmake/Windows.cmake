# What the Windows edition takes from the build machine in place of Debian's own packages: Boost's
# headers and googletest built from source. Qt, libsystemd and libdime do not exist for this target.

# Boost is header-only here (the R-tree). Debian keeps it in /usr/include/boost, but /usr/include on a
# mingw include path would pull in glibc's headers; so the tree gets a folder holding just a "boost"
# link, added as a system folder.
set(DRAWLINK_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost's header folder (the one holding version.hpp)")
if(NOT EXISTS ${DRAWLINK_BOOST_HEADERS}/version.hpp)
  message(FATAL_ERROR "Boost headers not found in ${DRAWLINK_BOOST_HEADERS} (scripts/deps.sh installs libboost-dev)")
endif()
set(DRAWLINK_BOOST_LINK_DIR ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${DRAWLINK_BOOST_LINK_DIR})
file(CREATE_LINK ${DRAWLINK_BOOST_HEADERS} ${DRAWLINK_BOOST_LINK_DIR}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${DRAWLINK_BOOST_LINK_DIR})

# googletest from Debian's source package, built inside this tree with the cross compiler. Windows
# threads rather than winpthreads: that is what googletest was written against on this system.
set(DRAWLINK_GTEST_SOURCE /usr/src/googletest CACHE PATH "googletest's source (Debian package googletest)")
if(NOT EXISTS ${DRAWLINK_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "googletest source not found in ${DRAWLINK_GTEST_SOURCE} (scripts/deps.sh installs googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${DRAWLINK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# A program that ships: its version resource (cmake/version.rc.in, the project's version and the given
# description) and its place in the "windows" install component, which scripts/build-windows.sh release
# installs stripped beside the installer.
function(drawlink_windows_program target description)
  set(DRAWLINK_RC_NAME ${target})
  set(DRAWLINK_RC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  install(TARGETS ${target} RUNTIME DESTINATION . COMPONENT windows)
endfunction()
