# The line readers and header lists live in the client's static library.
target_link_libraries(fuzz_headerline PRIVATE xuhttpc_core xukernel)
# The client set-up the HTTP client fuzzers share.
target_include_directories(fuzz_headerline PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
