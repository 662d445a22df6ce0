# The reply readers live in the Consul client's static library; the
# stand-ins they work through are loaded by name.
target_link_libraries(fuzz_consulreply PRIVATE xuconsul_core xukernel)
add_dependencies(fuzz_consulreply xustring xuinstjson xuejson xudictionary xuarray xuinstance)
