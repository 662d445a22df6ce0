# The reply readers live in the Consul client's static library; the
# instance they work through is loaded by name with its stand-ins.
target_link_libraries(fuzz_consulreply PRIVATE xuconsul_core xukernel)
foreach(ext IN LISTS XUCONSUL_RUNTIME)
  if(TARGET ${ext})
    add_dependencies(fuzz_consulreply ${ext})
  endif()
endforeach()
