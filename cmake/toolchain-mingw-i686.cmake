# Windows, 32-bit (i686): the client as the 32-bit program it is.
set(MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
