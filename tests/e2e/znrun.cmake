# znrun runs the example projects end to end: queue server, remote-execute server and example units.
zenthra_test(znrun_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/znrun_e2e_test.cpp LIBS zenthra_testkit)
foreach(program znrun ztrqs RUNHOSTSV zenthra-hello zenthra-pingpong zenthra-pi zenthra-echo)
  if(TARGET ${program})
    add_dependencies(znrun_e2e_test ${program})
  endif()
endforeach()
target_compile_definitions(znrun_e2e_test PRIVATE ZENTHRA_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
