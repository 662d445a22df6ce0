# The loopback action server of the session and action tests: a library the
# unit tests start in process, and the program xuactionserverd, which every
# build makes (./xu build puts it in build/bin) for trying TEVL sessions.
find_package(Threads REQUIRED)
add_library(xuactionserver STATIC ${CMAKE_CURRENT_LIST_DIR}/xuactionserver.cc)
target_include_directories(xuactionserver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(xuactionserver PUBLIC xucalwire Threads::Threads)
add_executable(xuactionserverd ${CMAKE_CURRENT_LIST_DIR}/xuactionserver_main.cc)
target_link_libraries(xuactionserverd PRIVATE xuactionserver)
