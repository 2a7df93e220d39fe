# Warnings for every target of the project, errors in CI.
add_library(tmx_warnings INTERFACE)
if(MSVC)
  # Visual C++ (Qt for Windows, MSVC kit): its own switches. The sources are UTF-8 (the window's
  # Chinese captions), which it would otherwise read in the system's code page.
  target_compile_options(tmx_warnings INTERFACE /W4 /utf-8 $<$<BOOL:${TMX_WERROR}>:/WX>)
else()
  target_compile_options(tmx_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wconversion -Wformat=2 -Wimplicit-fallthrough)
  if(TMX_WERROR)
    target_compile_options(tmx_warnings INTERFACE -Werror)
  endif()
endif()

if(TMX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Qt's own headers are included as system headers so that our warning level does not apply to them.
set(CMAKE_NO_SYSTEM_FROM_IMPORTED OFF)

# Debian's hardening flags (as dpkg-buildflags gives them to a package) for the builds that get
# installed; the sanitizer and fuzzing builds bring their own instrumentation. Visual C++ checks
# the stack by default (/GS).
if(NOT TMX_SANITIZE AND NOT TMX_FUZZ AND NOT MSVC)
  add_compile_options(-fstack-protector-strong
                      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  if(MINGW)
    # mingw-w64 keeps the stack guard in libssp, which gcc links only when told at link time.
    add_link_options(-fstack-protector-strong)
  else() # ELF only
    add_link_options(LINKER:-z,relro LINKER:-z,now)
  endif()
endif()

# Windows programs of the mingw-w64 build without Qt carry their C and C++ runtime (libstdc++,
# libgcc, winpthreads, libssp) inside, so that they run without those DLLs beside them. With Qt,
# Qt's DLLs bring that runtime (windeployqt copies it), and one copy of it must serve both.
if(MINGW AND NOT TMX_USE_QT)
  add_link_options(-static)
endif()
