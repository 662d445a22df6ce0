# The CUDA compile benchmark runs the installation's nvcc through
# xucudajit and directly; without the installation it reports that.
target_include_directories(bench_cudajit PRIVATE ${CMAKE_SOURCE_DIR}/xucudajit/include
                           ${CMAKE_SOURCE_DIR}/platform/include)
if(XU_NVCC)
  target_compile_definitions(bench_cudajit PRIVATE XU_BENCH_NVCC="${XU_NVCC}")
else()
  target_compile_definitions(bench_cudajit PRIVATE XU_BENCH_NVCC="")
endif()
add_dependencies(bench_cudajit xucudajit xuioe xuels)
