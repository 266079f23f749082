# znrun runs an example project whose units runhost95 starts in place of RUNHOSTSV (offscreen).
if(TARGET runhost95)
  zenthra_test(runhost95_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runhost95_e2e_test.cpp LIBS zenthra_testkit)
  foreach(program znrun ztrqs runhost95 zenthra-pi)
    add_dependencies(runhost95_e2e_test ${program})
  endforeach()
  target_compile_definitions(runhost95_e2e_test PRIVATE ZENTHRA_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
endif()
