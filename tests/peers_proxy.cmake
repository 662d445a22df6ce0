# The forward proxy of the network tests (tests/peers/proxy.sh): tinyproxy
# on a free loopback port, wanting Basic proxy credentials.
#
# The CTest fixture "proxy" starts it before the tests that name it in
# FIXTURES_REQUIRED and stops it after them. Tests find it through
# xupeers::proxy() (tests/support/xuproxy.h), which starts a private one
# when the fixture's is not running.
set(XU_PROXY_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/peers/proxy.sh)
set(XU_PROXY_DIR ${CMAKE_BINARY_DIR}/peers/proxy)

target_sources(xutestsupport PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/xuproxy.cc)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/support/xuproxy.cc APPEND PROPERTY
  COMPILE_DEFINITIONS XU_PROXY_SCRIPT="${XU_PROXY_SCRIPT}" XU_PROXY_DIR="${XU_PROXY_DIR}")

add_test(NAME peers.proxy.start COMMAND sh ${XU_PROXY_SCRIPT} start ${XU_PROXY_DIR})
set_tests_properties(peers.proxy.start PROPERTIES FIXTURES_SETUP proxy TIMEOUT 60)
add_test(NAME peers.proxy.stop COMMAND sh ${XU_PROXY_SCRIPT} stop ${XU_PROXY_DIR})
set_tests_properties(peers.proxy.stop PROPERTIES FIXTURES_CLEANUP proxy TIMEOUT 60)
