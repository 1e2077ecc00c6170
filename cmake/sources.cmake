# The library's sources. Processor-specific files carry their instruction set
# as the last word of the file name and get its compiler flags; everything
# else is compiled for the baseline processor.
file(GLOB MJPEG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/*/*.cpp)
if(WIN32)
  list(FILTER MJPEG_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
else()
  list(FILTER MJPEG_SOURCES EXCLUDE REGEX "_win\\.cpp$")
endif()

# A portable-only build (MJPEG_SIMD off) compiles no kernel file at all, and
# MJPEG_PORTABLE_ONLY tells the kernel table and the tests so.
if(NOT MJPEG_SIMD)
  list(FILTER MJPEG_SOURCES EXCLUDE REGEX "_(mmx|mmxext|sse2|avx2)\\.cpp$")
  add_compile_definitions(MJPEG_PORTABLE_ONLY)
endif()

# The AVX2 kernels are built for 64-bit x86 outside Windows only (the
# condition of MJPEG_AVX2_KERNELS in src/simd/transform_kernels.h); elsewhere
# their files compile to nothing, with the baseline flags.
set(MJPEG_AVX2_TARGET OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND NOT WIN32 AND NOT CYGWIN)
  set(MJPEG_AVX2_TARGET ON)
endif()

foreach(source ${MJPEG_SOURCES})
  if(source MATCHES "_avx2\\.cpp$")
    if(MJPEG_AVX2_TARGET)
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx2")
    endif()
  elseif(source MATCHES "_sse2\\.cpp$")
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mmmx;-msse;-msse2")
  elseif(source MATCHES "_mmxext\\.cpp$")
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mmmx")
  elseif(source MATCHES "_mmx\\.cpp$")
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mmmx")
  endif()
endforeach()
