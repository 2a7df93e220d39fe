# libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer, off by default.
# Configure a build folder of its own with clang, for example:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
#         -DTMX_FUZZ=ON -DTMX_BUILD_UI=OFF -DTMX_BUILD_TESTS=OFF
# then fuzz/run.sh builds and runs every target.
option(TMX_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(TMX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TMX_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  # Our libraries get coverage feedback and the sanitizers; the fuzzer executables also get
  # libFuzzer's main. Q_ASSERT stays on (no QT_NO_DEBUG) so that an index past the end of a
  # QByteArray stops the run even where it lands inside the allocation.
  set(TMX_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                     -fno-omit-frame-pointer -g -O1)
  foreach(lib tmx_rtu tmx_codec tmx_codec_qt tmx_device tmx_sio tmx_serial tmx_sim tmx_transport)
    target_compile_options(${lib} PRIVATE ${TMX_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
  endforeach()

  # tmx_add_fuzzer(name SOURCES ... LIBS ...)
  function(tmx_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE ${TMX_FUZZ_FLAGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS} tmx_warnings)
  endfunction()

  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
