# The template benchmark drives the engine extension and xuhost, and runs
# the peers' scripts from bench/peers/.
target_link_libraries(bench_template PRIVATE xuscript_headers)
target_compile_definitions(bench_template PRIVATE
  XU_BENCH_PEERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/peers")
add_dependencies(bench_template xuscript xuhost)
