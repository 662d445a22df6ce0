# The loopback action server of the session and action tests: a library the
# unit tests start in process, and a program that prints its port.
find_package(Threads REQUIRED)
add_library(xuactionserver STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/xuactionserver.cc)
target_include_directories(xuactionserver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(xuactionserver PUBLIC xucalwire Threads::Threads)
add_executable(xuactionserverd ${CMAKE_CURRENT_SOURCE_DIR}/support/xuactionserver_main.cc)
target_link_libraries(xuactionserverd PRIVATE xuactionserver)
