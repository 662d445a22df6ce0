# The JSON benchmark runs the engine library linked in, which loads the
# JSON tokenizer and the string extension by name.
target_link_libraries(bench_json PRIVATE xuscript_engine)
add_dependencies(bench_json xuscript xuejson xustring xuarray xudictionary xueavl)
