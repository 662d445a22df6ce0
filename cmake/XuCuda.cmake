# The CUDA installation: nvcc and the CUDA runtime 13 under /usr/local/cuda
# (or CUDA_HOME). It is no Debian package; the machine image brings it.
#   XU_NVCC          the compiler driver, or XU_NVCC-NOTFOUND
#   XU_CUDART        libcudart.so of the installation
#   XU_CUDA_INCLUDE  the folder of cuda_runtime_api.h
# XU_CUDA_FOUND is ON when all three are there.
set(XU_CUDA_HINTS $ENV{CUDA_HOME} /usr/local/cuda)
find_program(XU_NVCC nvcc HINTS ${XU_CUDA_HINTS} PATH_SUFFIXES bin NO_DEFAULT_PATH)
find_library(XU_CUDART cudart HINTS ${XU_CUDA_HINTS} PATH_SUFFIXES lib64 lib NO_DEFAULT_PATH)
find_path(XU_CUDA_INCLUDE cuda_runtime_api.h HINTS ${XU_CUDA_HINTS} PATH_SUFFIXES include
          NO_DEFAULT_PATH)
if(XU_NVCC AND XU_CUDART AND XU_CUDA_INCLUDE)
  set(XU_CUDA_FOUND ON)
  message(STATUS "CUDA: ${XU_NVCC}, ${XU_CUDART}")
else()
  set(XU_CUDA_FOUND OFF)
  message(STATUS "CUDA: no installation under ${XU_CUDA_HINTS}; the GPU library is not built")
endif()

# Without the installation, a test says so: under ./xu test (XU_PEERS_REQUIRED=1)
# it fails, elsewhere it is skipped.
function(xu_cuda_missing_test name)
  add_test(NAME ${name} COMMAND sh -c
    "echo 'CUDA 13 was not found under ${XU_CUDA_HINTS}'; case \"$XU_PEERS_REQUIRED\" in ''|0) exit 77;; *) exit 1;; esac")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
