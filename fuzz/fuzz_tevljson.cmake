# The JSON reader runs through the interpreter library linked in; a context
# loads its outside extensions by name.
target_link_libraries(fuzz_tevljson PRIVATE xutevl_core xukernel)
add_dependencies(fuzz_tevljson xucal xuitcp xuioe xuefmt xuctb xuefnc xustring)
