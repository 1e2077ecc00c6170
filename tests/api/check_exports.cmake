# Checks that a shared library defines exactly the functions of its
# interface in its dynamic symbol table: by default the three session
# functions of libmjpeg.so, or the sorted list EXPECTED.
#   cmake -DNM=<nm> -DLIBRARY=<libmjpeg.so> [-DEXPECTED=<a;b;...>] -P check_exports.cmake
cmake_minimum_required(VERSION 3.16)
set(expected MJPEG_CreateEncoderSession MJPEG_DeleteEncoderSession MJPEG_Encode)
if(DEFINED EXPECTED)
  set(expected ${EXPECTED})
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed")
endif()

# One symbol a line: "<address> <type> <name>".
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} defines [${names}], expected exactly [${expected}]")
endif()
message(STATUS "${LIBRARY} defines exactly: ${names}")
