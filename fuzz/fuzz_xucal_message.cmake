# xucal's wire codec is a static library of its own.
target_link_libraries(fuzz_xucal_message PRIVATE xucalwire)
