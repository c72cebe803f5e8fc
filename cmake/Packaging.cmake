# The .debs: `cpack -G DEB` in a configured and built tree makes one package per install component:
#   programs     drawlink_<version>_<arch>.deb      drawlink, drawhost and their data (data/), the
#                                                   Python module and drawlink-call (python/)
#   development  drawlink-dev_<version>_<arch>.deb  the C++ client libraries (ClientLibraries.cmake)
set(DRAWLINK_PACKAGE_MAINTAINER "the drawlink developers <drawlink@example.org>"
    CACHE STRING "The .deb's Maintainer field: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drawlink)
set(CPACK_PACKAGE_VENDOR "the drawlink developers")
set(CPACK_PACKAGE_CONTACT ${DRAWLINK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The build trees are RelWithDebInfo; a package carries no debugging information.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages that dpkg-shlibdeps finds the programs linked against (Qt, libsystemd,
# the C++ runtime).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each description: the synopsis, then the extended text. CPack indents every line by one space, so
# "." alone is an empty line; lines stay within 80 columns, and quotes do not survive.

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME drawlink)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
# drawlink-call and the Python module (python/) run on Debian's python3 and python3-jeepney; the rest
# comes from dpkg-shlibdeps.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "python3, python3-jeepney")
# drawlink and drawhost meet on the user's session bus; a desktop session has one, a bare login
# gets it from one of these. Without a display both programs advise xvfb-run, which xvfb brings and
# which needs xauth (xvfb does not pull it in).
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "dbus-user-session | dbus-x11, xvfb, xauth")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "client and substitute host of a drawing program's automation interface
drawlink drives a running drawing host through its late-bound automation
interface: it has the user pick points, angles, distances and entities in
the host, draws lines with them and fills the host's selection set on
screen, at a point or inside a polygon.
.
drawhost is that host on Linux: a small drawing program with a canvas, a
command line, a call log and DXF files, which serves its objects on the
D-Bus session bus under the name AutoCAD.Application. It also runs
headless, fed by a script or over the bus, for testing automation clients.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME drawlink-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The bus headers include sd-bus's; the static libraries link libsystemd.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libsystemd-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "C++ client libraries of drawlink's drawing host automation interface
Static libraries and headers for programs that drive the drawing host
running as AutoCAD.Application over the D-Bus session bus: automation
values, late-bound calls by name and the attach to the running host, as
drawlink itself uses them. A CMake package (find_package(drawlink)) and a
pkg-config file are included.")

# Debian wants each package's own doc folder to hold the licence and a changelog; drawlink's are in
# data/CMakeLists.txt, drawlink-dev's are the same files.
install(FILES ${PROJECT_BINARY_DIR}/data/copyright ${PROJECT_BINARY_DIR}/data/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME} COMPONENT development)

include(CPack)
