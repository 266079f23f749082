# Units started on other hosts (network namespaces) through RUNHOSTSV, reporting to one queue server.
zenthra_test(rexec_hosts_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rexec_hosts_e2e_test.cpp LIBS zenthra_testkit)
foreach(program ztrqs RUNHOSTSV zenthra-pingpong)
  if(TARGET ${program})
    add_dependencies(rexec_hosts_e2e_test ${program})
  endif()
endforeach()
