# Checks mjpeg.dll's interface with objdump -p: it exports exactly the three
# session functions and imports only from DLLs that come with Windows.
#   cmake -DOBJDUMP=<objdump> -DDLL=<mjpeg.dll> -P check_dll_interface.cmake
set(expected_exports MJPEG_CreateEncoderSession MJPEG_DeleteEncoderSession MJPEG_Encode)
set(system_dlls KERNEL32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# "[Ordinal/Name Pointer] Table" lines:  "\t[   0] MJPEG_CreateEncoderSession"
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" export_lines "${listing}")
set(exports)
foreach(line IN LISTS export_lines)
  string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exports ${name})
endforeach()
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${listing}")
set(imports)
foreach(line IN LISTS import_lines)
  string(REPLACE "DLL Name: " "" name "${line}")
  list(APPEND imports ${name})
endforeach()

message(STATUS "exports: ${exports}")
message(STATUS "imports: ${imports}")
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "mjpeg.dll exports '${exports}', expected '${expected_exports}'")
endif()
foreach(name IN LISTS imports)
  if(NOT name IN_LIST system_dlls)
    message(FATAL_ERROR "mjpeg.dll imports from ${name}, which is not a system DLL")
  endif()
endforeach()
