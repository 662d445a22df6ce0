# The chunk decoder and writer run on a client of the HTTP client library
# linked in, over the kernel's pools and language service.
target_link_libraries(fuzz_chunked PRIVATE xuhttpc_core xukernel)
