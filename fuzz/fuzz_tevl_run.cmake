# Programs run through the interpreter library linked in; a context loads
# its outside extensions by name.
target_link_libraries(fuzz_tevl_run PRIVATE xutevl_core xukernel)
add_dependencies(fuzz_tevl_run xucal xuitcp xuioe xuefmt xuctb xuefnc xustring)
