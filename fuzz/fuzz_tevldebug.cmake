# The debugger's protocol reader is part of the interpreter library.
target_link_libraries(fuzz_tevldebug PRIVATE xutevl_core xukernel)
