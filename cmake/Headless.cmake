# The headless programs (tmx27k-cli, tmx27k-sim) start for every scripted call, so their start-up
# cost counts: they link no Qt, and on Linux they carry the C++ runtime statically. A shared
# libstdc++ costs about 1.4 MiB of resident memory and its relocations on every start, more than
# the whole rest of a one-register read.
function(tmx_headless_program target)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT TMX_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
