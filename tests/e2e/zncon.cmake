# zncon with its windows against the real queue server, remote-execute server and example units: once
# on the offscreen platform, once on a real X server (Xvfb), where focus and the missing notification
# area are a real window system's.
if(TARGET zenthra_zncon_view)
  zenthra_qt_test(zncon_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zncon_e2e_test.cpp
                  LIBS zenthra_zncon_view zenthra_testkit)
  target_compile_definitions(zncon_e2e_test PRIVATE ZENTHRA_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
  foreach(program zncon ztrqs RUNHOSTSV zenthra-pi zenthra-echo zenthra-hello)
    add_dependencies(zncon_e2e_test ${program})
  endforeach()
  zenthra_qt_test_x11(zncon_e2e_test)
endif()
