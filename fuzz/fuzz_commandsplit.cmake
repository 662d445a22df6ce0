# The command splitter is the launcher's static library.
target_link_libraries(fuzz_commandsplit PRIVATE xuels_split)
