# The tokenizer of the xuejson extension is linked in for the direct pass;
# the engine library loads the extension itself by name for JSONParser.
target_sources(fuzz_json PRIVATE ${CMAKE_SOURCE_DIR}/platform/xuejson/tokenizer.cc)
target_include_directories(fuzz_json PRIVATE ${CMAKE_SOURCE_DIR}/platform/xuejson
  ${CMAKE_SOURCE_DIR}/platform/include)
target_link_libraries(fuzz_json PRIVATE xuscript_engine xukernel)
add_dependencies(fuzz_json xuscript xuejson)
