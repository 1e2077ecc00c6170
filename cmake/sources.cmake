# The library's sources. Processor-specific files carry their instruction set
# as the last word of the file name and get its compiler flags; everything
# else is compiled for the baseline processor.
file(GLOB MJPEG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/*/*.cpp)
if(WIN32)
  list(FILTER MJPEG_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
else()
  list(FILTER MJPEG_SOURCES EXCLUDE REGEX "_win\\.cpp$")
endif()

foreach(source ${MJPEG_SOURCES})
  if(source MATCHES "_sse2\\.cpp$")
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mmmx;-msse;-msse2")
  elseif(source MATCHES "_mmxext\\.cpp$")
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mmmx")
  elseif(source MATCHES "_mmx\\.cpp$")
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mmmx")
  endif()
endforeach()
