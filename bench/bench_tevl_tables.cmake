# The tables benchmark builds its table through xuctb and runs xutevl by name.
target_include_directories(bench_tevl_tables PRIVATE ${CMAKE_SOURCE_DIR}/xutevl/include
                           ${CMAKE_SOURCE_DIR}/platform/include)
add_dependencies(bench_tevl_tables xutevl xuctb xuctb2ds)
