# Checks a DLL's interface with objdump -p: it exports exactly the functions
# of its interface, by default the three session functions of mjpeg.dll, or
# the sorted list EXPECTED, and imports only from DLLs that come with Windows.
#   cmake -DOBJDUMP=<objdump> -DDLL=<mjpeg.dll> [-DEXPECTED=<a;b;...>] -P check_dll_interface.cmake
cmake_minimum_required(VERSION 3.16)
set(expected_exports MJPEG_CreateEncoderSession MJPEG_DeleteEncoderSession MJPEG_Encode)
if(DEFINED EXPECTED)
  set(expected_exports ${EXPECTED})
endif()
get_filename_component(dll_name ${DLL} NAME)
set(system_dlls KERNEL32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# The names follow "[Ordinal/Name Pointer] Table", one a line
# ("\t[   0] MJPEG_CreateEncoderSession"), up to an empty line.
string(FIND "${listing}" "[Ordinal/Name Pointer] Table\n" names_start)
set(names_section "")
if(names_start GREATER -1)
  string(SUBSTRING "${listing}" ${names_start} -1 names_section)
  string(FIND "${names_section}" "\n\n" names_end)
  string(SUBSTRING "${names_section}" 0 ${names_end} names_section)
endif()
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" export_lines "${names_section}")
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
  message(FATAL_ERROR "${dll_name} exports '${exports}', expected '${expected_exports}'")
endif()
foreach(name IN LISTS imports)
  if(NOT name IN_LIST system_dlls)
    message(FATAL_ERROR "${dll_name} imports from ${name}, which is not a system DLL")
  endif()
endforeach()
