# The builtins benchmark loads xutevl by name and runs Lua 5.4 in process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
target_include_directories(bench_tevl_builtins PRIVATE ${CMAKE_SOURCE_DIR}/xutevl/include)
target_link_libraries(bench_tevl_builtins PRIVATE PkgConfig::LUA)
add_dependencies(bench_tevl_builtins xutevl)
