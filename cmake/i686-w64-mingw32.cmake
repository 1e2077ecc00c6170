# Cross build for 32-bit x86 Windows with MinGW-w64 (Debian g++-mingw-w64-i686):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
# The result is mjpeg.dll with its import library libmjpeg.dll.a; the test
# programs are .exe files that run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MJPEG_MINGW_PREFIX i686-w64-mingw32)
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

# Baseline processor: plain i686 with x87 arithmetic. MMX and SSE are off for
# everything but the files whose name carries an instruction set
# (cmake/sources.cmake turns theirs back on).
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=generic -mno-mmx -mno-sse -mno-sse2 -mfpmath=387")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic -mno-mmx -mno-sse -mno-sse2 -mfpmath=387")
# The compiler's runtime (libgcc, libstdc++, winpthread) goes into every
# binary, which then needs only the DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run through wine (cmake/run_under_wine.sh), in a prefix of
# their own inside the build folder.
find_program(MJPEG_BASH NAMES bash)
find_program(MJPEG_WINE NAMES wine)
if(MJPEG_BASH AND MJPEG_WINE)
  set(MJPEG_WINE_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh)
  set(MJPEG_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MJPEG_BASH} ${MJPEG_WINE_RUNNER} ${MJPEG_WINE_PREFIX})
endif()
