# stb_image.h, the decoder that the tests and benchmarks check frames with
# (Debian libstb-dev). Its targets include a folder of the build that holds
# only a link to that one header: the host's header folders stay out of cross
# builds, and stb's encoder headers out of reach. Another copy:
# -DMJPEG_STB_INCLUDE_DIR=<folder holding stb_image.h>.
include_guard(GLOBAL)

find_path(MJPEG_STB_INCLUDE_DIR stb_image.h
          PATHS /usr/include /usr/local/include PATH_SUFFIXES stb
          NO_CMAKE_FIND_ROOT_PATH DOC "Folder that holds stb_image.h (stb)")
if(NOT MJPEG_STB_INCLUDE_DIR OR NOT EXISTS ${MJPEG_STB_INCLUDE_DIR}/stb_image.h)
  message(FATAL_ERROR "stb_image.h not found: install libstb-dev (bash scripts/install_deps.sh base) "
                      "or set -DMJPEG_STB_INCLUDE_DIR=<folder holding stb_image.h>")
endif()

set(MJPEG_STB_ONLY_INCLUDE_DIR ${CMAKE_BINARY_DIR}/stb-include)
file(MAKE_DIRECTORY ${MJPEG_STB_ONLY_INCLUDE_DIR})
file(CREATE_LINK ${MJPEG_STB_INCLUDE_DIR}/stb_image.h ${MJPEG_STB_ONLY_INCLUDE_DIR}/stb_image.h
     SYMBOLIC)
add_library(mjpeg_stb_image INTERFACE)
target_include_directories(mjpeg_stb_image SYSTEM INTERFACE ${MJPEG_STB_ONLY_INCLUDE_DIR})
