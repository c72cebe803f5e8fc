# Applied per target so third-party headers keep their own warnings out of ours.
function(drawlink_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(DRAWLINK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 at -O3 reports an overlapping memcpy inside libstdc++ for every `"text" + std::string`
  # (GCC bug 105651, mended in GCC 13): a false alarm in the library, not in our code, which stopped the
  # Release tree. Off there only: the other trees (-O2 and below) still check it, as errors.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()
