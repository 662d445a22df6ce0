# The challenge parser lives in the client's static library; the fuzzer
# plays the security context itself.
target_link_libraries(fuzz_authchallenge PRIVATE xuhttpc_core xukernel)
