# A unit's printing rate with its screen open in the console and closed.
if(TARGET zenthra_zncon_view)
  add_executable(zenthra-bench-screen ${CMAKE_CURRENT_LIST_DIR}/screen_bench.cpp)
  target_link_libraries(zenthra-bench-screen PRIVATE zenthra_zncon_view zenthra_zncore_testing)
  if(TARGET ztrqs)
    add_dependencies(zenthra-bench-screen ztrqs)
  endif()
endif()
