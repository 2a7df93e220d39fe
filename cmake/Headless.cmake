# The headless programs (tmx27k-cli, tmx27k-sim) start for every scripted call, so their start-up
# cost counts: they link no Qt, and on Linux they carry the C++ runtime statically. A shared
# libstdc++ costs about 1.4 MiB of resident memory and its relocations on every start, more than
# the whole rest of a one-register read.
function(tmx_headless_program target)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT TMX_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    # The static runtime needs only the rounding-mode pair of libm (for from_chars); taken from
    # the static libm, they spare loading libm.so (about 340 KiB resident). Whatever else might
    # need libm later still finds the shared one.
    target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-u,fegetround -Wl,-u,fesetround
                        -Wl,--push-state,-Bstatic,-lm,--pop-state -Wl,--gc-sections)
  endif()
endfunction()
