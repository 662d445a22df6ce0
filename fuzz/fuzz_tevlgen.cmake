# Programs written from the fuzzer's bytes run through the interpreter
# library linked in; a context loads its outside extensions by name.
target_link_libraries(fuzz_tevlgen PRIVATE xutevl_core xukernel)
add_dependencies(fuzz_tevlgen xucal xuitcp xuioe xuefmt xuctb xuefnc xustring)
