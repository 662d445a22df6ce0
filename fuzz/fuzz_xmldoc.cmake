# The document reader runs through the engine library linked in; the engine
# loads the XML tokenizer extension by name.
target_link_libraries(fuzz_xmldoc PRIVATE xuscript_engine xukernel)
add_dependencies(fuzz_xmldoc xuscript xuexml)
