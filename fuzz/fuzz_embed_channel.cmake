# The embedded worker's channel reader, from the interpreter library linked in.
target_link_libraries(fuzz_embed_channel PRIVATE xutevl_core xukernel xucalwire)
add_dependencies(fuzz_embed_channel xucal)
