# The example units against the real queue server, driven by a raw console peer.
zenthra_test(units_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/units_e2e_test.cpp LIBS zenthra_testkit zenthra_unit)
foreach(program ztrqs zenthra-hello zenthra-pingpong zenthra-pi zenthra-echo)
  if(TARGET ${program})
    add_dependencies(units_e2e_test ${program})
  endif()
endforeach()
target_compile_definitions(units_e2e_test PRIVATE ZENTHRA_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
