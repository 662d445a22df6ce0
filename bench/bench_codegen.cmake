# The code generator benchmark compiles in process (xucg) through the engine
# extension and runs the Lua peer from bench/peers/.
target_link_libraries(bench_codegen PRIVATE xuscript_headers)
target_include_directories(bench_codegen PRIVATE ${CMAKE_SOURCE_DIR}/xuscript/codegen)
target_compile_definitions(bench_codegen PRIVATE XU_BENCH_PEERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/peers")
add_dependencies(bench_codegen xuscript xucg)
