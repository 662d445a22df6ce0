# The table image reader is compiled in: it needs only a pool.
target_sources(fuzz_ctbimage PRIVATE ${CMAKE_SOURCE_DIR}/platform/xuctb/ctb_table.cc)
target_include_directories(fuzz_ctbimage PRIVATE ${CMAKE_SOURCE_DIR}/platform/xuctb
                           ${CMAKE_SOURCE_DIR}/platform/include)
