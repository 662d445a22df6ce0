# Placeholder replacement runs from the Kubernetes client's core library
# linked in; the client and its strings and dictionaries are loaded by name.
target_include_directories(fuzz_k8stemplate PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
target_link_libraries(fuzz_k8stemplate PRIVATE xuek8s_core xukernel)
add_dependencies(fuzz_k8stemplate xuek8s xustring xudictionary xuinstance netagent xuitcp xuejson xuioe)
