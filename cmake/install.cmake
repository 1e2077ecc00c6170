# Install rules: the two public headers, the shared and static libraries, the
# command-line tools (mjpeg-encode, and mjpeg-serve where it is built), a
# CMake package (find_package(mjpeg CONFIG): targets mjpeg::mjpeg,
# mjpeg::mjpegx, mjpeg::mjpeg_static, mjpeg::mjpegx_static) and pkg-config
# files (mjpeg.pc, mjpegx.pc). Nothing else is installed: the test
# library with its seams, GoogleTest, the tests, benchmarks and fuzzers have
# no rules. Every package file finds the prefix from its own place, so an
# installed tree may be moved.
include(CMakePackageConfigHelpers)

set(MJPEG_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mjpeg)
set(MJPEG_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES include/mjpeg.h include/mjpegx.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

set_target_properties(mjpeg_static PROPERTIES EXPORT_NAME mjpeg_static)
set_target_properties(mjpegx_static PROPERTIES EXPORT_NAME mjpegx_static)
# Windows: the DLLs in bin/ (RUNTIME), their import libraries in lib/
# (ARCHIVE).
install(TARGETS mjpeg mjpegx mjpeg_static mjpegx_static EXPORT mjpegTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
foreach(tool mjpeg-encode mjpeg-serve)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endforeach()

# What a program in C needs besides the static libraries, which hold C++
# code: the C++ runtime libraries that the C++ compiler links and the C
# compiler does not (libstdc++ and libm with GCC). pkg-config lists them as
# Libs.private; the CMake package adds them when its user enables C alone.
set(MJPEG_CXX_RUNTIME_LIBRARIES ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM MJPEG_CXX_RUNTIME_LIBRARIES ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES MJPEG_CXX_RUNTIME_LIBRARIES)
set(MJPEG_PC_LIBS_PRIVATE "")
foreach(library IN LISTS MJPEG_CXX_RUNTIME_LIBRARIES)
  if(IS_ABSOLUTE ${library} OR library MATCHES "^-")
    string(APPEND MJPEG_PC_LIBS_PRIVATE " ${library}")
  else()
    string(APPEND MJPEG_PC_LIBS_PRIVATE " -l${library}")
  endif()
endforeach()
string(STRIP "${MJPEG_PC_LIBS_PRIVATE}" MJPEG_PC_LIBS_PRIVATE)

# The CMake package.
install(EXPORT mjpegTargets NAMESPACE mjpeg:: DESTINATION ${MJPEG_PACKAGE_DIR}
        COMPONENT Development)
configure_file(cmake/mjpegConfig.cmake.in ${PROJECT_BINARY_DIR}/package/mjpegConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/mjpegConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/mjpegConfig.cmake
              ${PROJECT_BINARY_DIR}/package/mjpegConfigVersion.cmake
        DESTINATION ${MJPEG_PACKAGE_DIR} COMPONENT Development)

# The pkg-config files: the prefix relative to their folder (${pcfiledir}),
# unless the library folder is given as an absolute path.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(MJPEG_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH up /prefix/${MJPEG_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(MJPEG_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(MJPEG_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(MJPEG_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(MJPEG_PC_DESCRIPTION_mjpeg "Baseline JPEG encoder for Motion-JPEG frames (mjpeg.h)")
set(MJPEG_PC_DESCRIPTION_mjpegx
    "Baseline JPEG encoder for Motion-JPEG frames, extended interface (mjpegx.h)")
foreach(interface mjpeg mjpegx)
  set(MJPEG_PC_NAME ${interface})
  set(MJPEG_PC_DESCRIPTION ${MJPEG_PC_DESCRIPTION_${interface}})
  configure_file(cmake/mjpeg.pc.in ${PROJECT_BINARY_DIR}/package/${interface}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${interface}.pc
          DESTINATION ${MJPEG_PKGCONFIG_DIR} COMPONENT Development)
endforeach()
