# Queue-server benchmarks: the measuring program and the minimal relay it compares the hub with.
add_executable(zenthra-bench-queue ${CMAKE_CURRENT_SOURCE_DIR}/queue_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/contenders.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bench_console.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bench_process.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cpu_time.cpp ${CMAKE_CURRENT_SOURCE_DIR}/figures.cpp ${CMAKE_CURRENT_SOURCE_DIR}/framed_peer.cpp)
target_include_directories(zenthra-bench-queue PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(zenthra-bench-queue PRIVATE zenthra_unit zenthra_common zenthra_platform Threads::Threads)

add_executable(zenthra-bench-relay ${CMAKE_CURRENT_SOURCE_DIR}/relay.cpp)
target_include_directories(zenthra-bench-relay PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(zenthra-bench-relay PRIVATE zenthra_common zenthra_platform)

# One unit of a benchmark as its own process, started by zenthra-bench-queue.
add_executable(zenthra-bench-unit ${CMAKE_CURRENT_SOURCE_DIR}/bench_unit.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bench_console.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/framed_peer.cpp)
target_include_directories(zenthra-bench-unit PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(zenthra-bench-unit PRIVATE zenthra_unit zenthra_common zenthra_platform Threads::Threads)
add_dependencies(zenthra-bench-queue zenthra-bench-unit)
