# The code generator of the engine library linked in; it loads the dictionary
# and array extensions by name, and the token check comes from the engine's
# tests.
target_link_libraries(fuzz_codegen PRIVATE xuscript_engine xukernel)
target_include_directories(fuzz_codegen PRIVATE ${CMAKE_SOURCE_DIR}/xuscript/tests)
add_dependencies(fuzz_codegen xuscript)
