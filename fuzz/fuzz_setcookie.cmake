# The Set-Cookie parser and the cookie date parser live in the client's
# static library; zone names are asked of the xuetz extension at run time.
target_link_libraries(fuzz_setcookie PRIVATE xuhttpc_core xukernel)
if(TARGET xuetz)
  add_dependencies(fuzz_setcookie xuetz)
endif()
# The helpers the HTTP client fuzzers share.
target_include_directories(fuzz_setcookie PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
