# The HTTP client against libcurl: loads the xuhttpc extension and its
# stand-ins at run time and starts nginx through the test peers' script.
find_package(CURL REQUIRED)
target_link_libraries(bench_http PRIVATE CURL::libcurl)
target_include_directories(bench_http PRIVATE ${CMAKE_SOURCE_DIR}/xuhttpc/include)
target_compile_definitions(bench_http PRIVATE
  XU_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/peers.sh")
foreach(ext IN LISTS XUHTTPC_RUNTIME)
  if(TARGET ${ext})
    add_dependencies(bench_http ${ext})
  endif()
endforeach()
