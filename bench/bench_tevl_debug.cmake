# The debugger benchmark loads xutevl (and what a context loads) by name.
target_include_directories(bench_tevl_debug PRIVATE ${CMAKE_SOURCE_DIR}/xutevl/include)
add_dependencies(bench_tevl_debug xutevl)
