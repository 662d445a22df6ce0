# netagent's response-head parser is plain C++ over bytes: linked in alone.
target_sources(fuzz_response_head PRIVATE ${CMAKE_SOURCE_DIR}/platform/netagent/response_head.cc)
target_include_directories(fuzz_response_head PRIVATE ${CMAKE_SOURCE_DIR}/platform/netagent
  ${CMAKE_SOURCE_DIR}/platform/include)
