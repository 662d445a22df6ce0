# The read side runs on a client of the HTTP client library linked in, over
# the kernel's pools and language service.
target_link_libraries(fuzz_response PRIVATE xuhttpc_core xukernel)
# The client set-up the HTTP client fuzzers share.
target_include_directories(fuzz_response PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
if(TARGET xuperf)
  add_dependencies(fuzz_response xuperf)
endif()
