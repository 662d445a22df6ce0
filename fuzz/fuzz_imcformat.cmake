# The formatter of the CUDA compile extension is one file with no kernel needs.
target_sources(fuzz_imcformat PRIVATE ${CMAKE_SOURCE_DIR}/xucudajit/src/format.cc)
target_include_directories(fuzz_imcformat PRIVATE ${CMAKE_SOURCE_DIR}/xucudajit/src)
