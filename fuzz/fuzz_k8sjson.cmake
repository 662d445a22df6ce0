# The document form of xuejson (with its tokenizer) and the Kubernetes
# client's core library are linked in; the kernel gives pools and codecs.
target_sources(fuzz_k8sjson PRIVATE ${CMAKE_SOURCE_DIR}/platform/xuejson/document.cc
  ${CMAKE_SOURCE_DIR}/platform/xuejson/tokenizer.cc)
target_include_directories(fuzz_k8sjson PRIVATE ${CMAKE_SOURCE_DIR}/platform/xuejson
  ${CMAKE_SOURCE_DIR}/platform/include)
target_link_libraries(fuzz_k8sjson PRIVATE xuek8s_core xukernel)
