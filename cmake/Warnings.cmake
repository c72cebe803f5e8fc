# Applied per target so third-party headers keep their own warnings out of ours.
function(drawlink_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(DRAWLINK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
