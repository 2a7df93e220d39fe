# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DTMX_USE_QT=OFF
# The "posix" flavour of the compiler is the one whose C++ library has std::thread and
# std::mutex (on winpthreads); the "win32" flavour lacks them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TMX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TMX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TMX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TMX_MINGW_TRIPLET}-windres)

# Headers and libraries come from the cross root only; programs (code generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TMX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

