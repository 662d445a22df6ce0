# The debugger client's reply reader is part of the interpreter library.
target_link_libraries(fuzz_tevlreply PRIVATE xutevl_core xukernel)
