# Templates run through the engine library linked in (its statement budget
# is not exported by the extension); the engine loads its extensions by name.
target_link_libraries(fuzz_template PRIVATE xuscript_engine xukernel)
add_dependencies(fuzz_template xuscript)
