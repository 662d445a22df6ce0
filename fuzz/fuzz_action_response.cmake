# The interpreter's response reader, from the interpreter library linked
# in, over a connection in memory that the wire codec decodes for.
target_link_libraries(fuzz_action_response PRIVATE xutevl_core xukernel xucalwire)
add_dependencies(fuzz_action_response xucal xuitcp xuioe xuefmt xuctb xuefnc xustring)
