# Remote start latency: from a start request at RUNHOSTSV to the unit's registration at ztrqs.
add_executable(zenthra-bench-rexec ${CMAKE_CURRENT_LIST_DIR}/rexec_start.cpp)
target_link_libraries(zenthra-bench-rexec PRIVATE zenthra_testkit)
foreach(program ztrqs RUNHOSTSV zenthra-hello)
  if(TARGET ${program})
    add_dependencies(zenthra-bench-rexec ${program})
  endif()
endforeach()
