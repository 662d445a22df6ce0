# The reader runs through the engine library linked in (a File subclass of
# the fuzzer's own hands it short reads); files are opened through the file
# engine extension, loaded by name.
target_link_libraries(fuzz_textreader PRIVATE xuscript_engine xukernel)
add_dependencies(fuzz_textreader xuscript xuioe)
