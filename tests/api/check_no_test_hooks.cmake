# Checks that the shipped binaries carry none of the test seams:
#   cmake -DNM=<nm> -DHOOKED=<libmjpeg_static_hooks.a> -DPLAIN=<libmjpeg_static.a>
#         "-DBINARIES=<file>;<file>..." -P check_no_test_hooks.cmake
# The seams are found, not listed: they are the symbols of namespace mjpeg
# that the library built with MJPEG_TEST_HOOKS defines and the one without
# does not (ArmHeapFailure, ScopedCpuFeaturesOverride, EncodeFrameWithCapacity,
# their thread-local state, ...), so a seam added later is checked too. Weak
# symbols (inline functions, templates) are left out: a program may hold its
# own copy of those.
cmake_minimum_required(VERSION 3.16)

# The strong symbols of namespace mjpeg that `nm -C --defined-only` lists for
# a file, one demangled name each, into the variable `out`.
function(list_library_symbols file out)
  execute_process(COMMAND ${NM} -C --defined-only ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -C --defined-only ${file} failed: ${errors}")
  endif()
  # Brackets would group list items in CMake; no name needs them to be told
  # apart.
  string(REPLACE "[" "{" listing "${listing}")
  string(REPLACE "]" "}" listing "${listing}")
  string(REPLACE ";" "," listing "${listing}")
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; upper case types are global, lower case local.
    # MinGW's emulated thread-local variables keep their mangled names.
    if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRr] (.*(mjpeg::|_ZN5mjpeg).*)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

list_library_symbols(${HOOKED} hooked)
list_library_symbols(${PLAIN} plain)
set(hooks ${hooked})
list(REMOVE_ITEM hooks ${plain})
if(NOT hooks)
  message(FATAL_ERROR "${HOOKED} defines nothing that ${PLAIN} lacks: "
                      "either both carry the test seams or the test library has none")
endif()
string(REPLACE ";" "\n  " shown "${hooks}")
message(STATUS "Test seams (in ${HOOKED} only):\n  ${shown}")

set(failed FALSE)
foreach(binary IN LISTS BINARIES)
  list_library_symbols(${binary} names)
  if(NOT names)
    message(SEND_ERROR "${binary} lists no symbols of namespace mjpeg: nothing to check")
    set(failed TRUE)
    continue()
  endif()
  set(found)
  foreach(hook IN LISTS hooks)
    list(FIND names "${hook}" index)
    if(NOT index EQUAL -1)
      list(APPEND found "${hook}")
    endif()
  endforeach()
  if(found)
    string(REPLACE ";" "\n  " shown "${found}")
    message(SEND_ERROR "${binary} carries test seams:\n  ${shown}")
    set(failed TRUE)
  else()
    message(STATUS "${binary}: no test seams")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "test seams in shipped binaries")
endif()
