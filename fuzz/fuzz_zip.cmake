# Archives are read through the engine library linked in (its ZIP classes'
# layouts are not exported by the extension); files are opened through the
# file engine extension, loaded by name.
target_link_libraries(fuzz_zip PRIVATE xuscript_engine xukernel)
add_dependencies(fuzz_zip xuscript xuioe)
