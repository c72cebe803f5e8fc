# Windows, 64-bit (x86-64): the host server, and the client's 64-bit build.
set(MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
