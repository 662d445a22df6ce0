# The compiler runs through the interpreter library linked in; a context
# loads its outside extensions by name.
target_link_libraries(fuzz_tevl PRIVATE xutevl_core xukernel)
add_dependencies(fuzz_tevl xucal xuitcp xuioe xuefmt xuctb xuefnc xustring)
