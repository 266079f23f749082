# znrun runs the example projects end to end: queue server, remote-execute server and example units.
if(ZENTHRA_TESTS)
  add_executable(zenthra-test-ending ${CMAKE_CURRENT_SOURCE_DIR}/ending_unit.cpp)
  target_link_libraries(zenthra-test-ending PRIVATE zenthra_unit)
endif()

zenthra_test(znrun_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/znrun_e2e_test.cpp
             ${CMAKE_CURRENT_SOURCE_DIR}/znrun_ends_e2e_test.cpp
             ${CMAKE_CURRENT_SOURCE_DIR}/znrun_trace_e2e_test.cpp
             LIBS zenthra_testkit)
foreach(program znrun ztrqs RUNHOSTSV zenthra-hello zenthra-pingpong zenthra-pi zenthra-echo zenthra-deadlock zenthra-test-ending)
  if(TARGET ${program})
    add_dependencies(znrun_e2e_test ${program})
  endif()
endforeach()
target_compile_definitions(znrun_e2e_test PRIVATE ZENTHRA_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
