# mjpeg-serve under load: the load client (Boost.Asio, header-only) and the
# tests that run it against the server on loopback. Included by
# tests/tools/CMakeLists.txt; the tests need the server, built in tools/.
find_package(Boost 1.74 QUIET)
if(NOT Boost_FOUND OR CMAKE_CROSSCOMPILING OR WIN32 OR NOT EXISTS ${CMAKE_SOURCE_DIR}/tools/serve)
  return()
endif()

add_executable(mjpeg_serve_load ${CMAKE_CURRENT_SOURCE_DIR}/serve_load.cpp)
target_link_libraries(mjpeg_serve_load PRIVATE Boost::headers Threads::Threads)

# Each case runs alone: the rates it measures are the server's, not those of
# a machine shared with other tests. The sanitizer build runs the same cases,
# shorter, with the rate checks relaxed (see serve_load_test.sh).
if(MJPEG_SANITIZE)
  set(serve_load_build sanitized)
else()
  set(serve_load_build native)
endif()
foreach(case load slow_reader bad_clients)
  add_test(NAME mjpeg_serve_${case}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/serve_load_test.sh ${case} ${serve_load_build}
                   $<TARGET_FILE:mjpeg-serve> $<TARGET_FILE:mjpeg_serve_load>)
  set_tests_properties(mjpeg_serve_${case} PROPERTIES RUN_SERIAL ON TIMEOUT 180)
endforeach()
