# The network test peers (tests/peers/): nginx with a plain and a TLS server
# on free loopback ports, a test CA, and the in-process byte-level server
# (tests/support/xubyteserver.h).
#
# The CTest fixture "nginx" starts nginx before the tests that name it in
# FIXTURES_REQUIRED and stops it after them:
#   gtest_discover_tests(t ... PROPERTIES FIXTURES_REQUIRED nginx)
# Tests find it through xupeers::nginx() (tests/support/xupeers.h), which
# starts a private nginx when the fixture's is not running.
find_package(OpenSSL REQUIRED)
set(XU_PEERS_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/peers/peers.sh)
set(XU_PEERS_DIR ${CMAKE_BINARY_DIR}/peers)

target_sources(xutestsupport PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/support/xupeerkit.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/support/xupeers.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/support/xubyteserver.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/support/xurelay.cc)
target_compile_definitions(xutestsupport PRIVATE
  XU_PEERS_SCRIPT="${XU_PEERS_SCRIPT}" XU_PEERS_DIR="${XU_PEERS_DIR}")
target_link_libraries(xutestsupport PUBLIC OpenSSL::SSL OpenSSL::Crypto pthread)

add_test(NAME peers.nginx.start COMMAND sh ${XU_PEERS_SCRIPT} start ${XU_PEERS_DIR}/nginx)
set_tests_properties(peers.nginx.start PROPERTIES FIXTURES_SETUP nginx TIMEOUT 120)
add_test(NAME peers.nginx.stop COMMAND sh ${XU_PEERS_SCRIPT} stop ${XU_PEERS_DIR}/nginx)
set_tests_properties(peers.nginx.stop PROPERTIES FIXTURES_CLEANUP nginx TIMEOUT 60)

# The peers themselves: nginx answers over both servers, the byte server
# plays its scripts.
file(GLOB XU_PEERS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/peers/*_test.cc)
if(XU_PEERS_TESTS)
  add_executable(peers_tests ${XU_PEERS_TESTS})
  target_link_libraries(peers_tests PRIVATE xutestsupport GTest::gtest GTest::gtest_main)
  gtest_discover_tests(peers_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED nginx)
endif()

# The misbehaving peer as a program (tests/support/xubadpeer_main.cc), for
# tests that run a client in another process: it prints its port and plays
# its script on every connection until its standard input ends.
add_executable(xubadpeer ${CMAKE_CURRENT_SOURCE_DIR}/support/xubadpeer_main.cc)
target_link_libraries(xubadpeer PRIVATE xutestsupport)
