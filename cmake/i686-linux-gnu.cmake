# 32-bit x86 Linux build with the multilib compilers (Debian gcc-multilib and
# g++-multilib):
#   cmake -S . -B build32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
# The programs run on the 64-bit host directly and under qemu-i386 with the
# processor models of scripts/test_x86_32.sh.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)

# Baseline processor: plain i686 with x87 arithmetic. MMX and SSE are off for
# everything but the files whose name carries an instruction set
# (cmake/sources.cmake turns theirs back on), so the compiler cannot slip
# them into portable code.
set(MJPEG_I686_FLAGS "-m32 -march=i686 -mtune=generic -mno-mmx -mno-sse -mno-sse2 -mfpmath=387")
set(CMAKE_C_FLAGS_INIT "${MJPEG_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${MJPEG_I686_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
