# Cross build for 64-bit x86 Windows with MinGW-w64 (Debian g++-mingw-w64-x86-64):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
# The result is mjpeg.dll with its import library libmjpeg.dll.a (and
# mjpegx.dll, libmjpegx.dll.a); the test programs are .exe files that run
# under 64-bit wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MJPEG_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model gives the test programs std::thread; its runtime is
# linked statically, so the DLL does not depend on libwinpthread-1.dll.
find_program(CMAKE_C_COMPILER NAMES ${MJPEG_MINGW_PREFIX}-gcc-posix ${MJPEG_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MJPEG_MINGW_PREFIX}-g++-posix ${MJPEG_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MJPEG_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${MJPEG_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Baseline processor: plain x86-64 (SSE2 included), as in the native Linux
# build. The AVX2 kernels stay out on Windows (src/simd/transform_kernels.h).
set(CMAKE_C_FLAGS_INIT "-march=x86-64 -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-march=x86-64 -mtune=generic")
# The compiler's runtime (libgcc, libstdc++, winpthread) goes into every
# binary, which then needs only the DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run through 64-bit wine (cmake/run_under_wine.sh --win64), in
# a prefix of their own inside the build folder.
find_program(MJPEG_BASH NAMES bash)
find_program(MJPEG_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT MJPEG_WINE)
  find_program(MJPEG_WINE NAMES wine64)
endif()
if(MJPEG_BASH AND MJPEG_WINE)
  set(MJPEG_WINE_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh)
  set(MJPEG_WINE_OPTIONS --win64)
  set(MJPEG_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MJPEG_BASH} ${MJPEG_WINE_RUNNER} ${MJPEG_WINE_OPTIONS}
      ${MJPEG_WINE_PREFIX})
endif()
