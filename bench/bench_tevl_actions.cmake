# The actions benchmark runs the loopback action server of the tests in
# process, loads xutevl and xucal by name, and speaks the wire itself as the
# bare client.
find_package(Threads REQUIRED)
target_sources(bench_tevl_actions PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/xuactionserver.cc)
target_include_directories(bench_tevl_actions PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
  ${CMAKE_SOURCE_DIR}/xutevl/include)
target_link_libraries(bench_tevl_actions PRIVATE xucalwire Threads::Threads)
add_dependencies(bench_tevl_actions xutevl xucal)
