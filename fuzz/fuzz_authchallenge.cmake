# The challenge parser lives in the client's static library; the fuzzer
# plays the security context itself.
target_link_libraries(fuzz_authchallenge PRIVATE xuhttpc_core xukernel)
# The client set-up the HTTP client fuzzers share.
target_include_directories(fuzz_authchallenge PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
