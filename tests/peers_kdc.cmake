# The authentication peers (tests/peers/kdc.sh, tests/peers/basicauth.sh,
# tests/support/xugssserver.h): a Kerberos KDC for the realm XU.TEST, nginx
# asking for Basic credentials, and the Negotiate/NTLM test server over
# GSSAPI, all on loopback.
#
# The CTest fixtures "kdc" and "basicauth" start the two for the tests that
# name them in FIXTURES_REQUIRED and stop them after; without them
# xupeers::kdc() and xupeers::basicNginx() start private ones per process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XU_TEST_GSSAPI REQUIRED IMPORTED_TARGET krb5-gssapi)
set(XU_KDC_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/peers/kdc.sh)
set(XU_BASICAUTH_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/peers/basicauth.sh)

target_sources(xutestsupport PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/xugssserver.cc)
target_compile_definitions(xutestsupport PRIVATE
  XU_KDC_SCRIPT="${XU_KDC_SCRIPT}" XU_BASICAUTH_SCRIPT="${XU_BASICAUTH_SCRIPT}")
target_link_libraries(xutestsupport PUBLIC PkgConfig::XU_TEST_GSSAPI)

add_test(NAME peers.kdc.start COMMAND sh ${XU_KDC_SCRIPT} start ${CMAKE_BINARY_DIR}/peers/kdc)
set_tests_properties(peers.kdc.start PROPERTIES FIXTURES_SETUP kdc TIMEOUT 120)
add_test(NAME peers.kdc.stop COMMAND sh ${XU_KDC_SCRIPT} stop ${CMAKE_BINARY_DIR}/peers/kdc)
set_tests_properties(peers.kdc.stop PROPERTIES FIXTURES_CLEANUP kdc TIMEOUT 60)

add_test(NAME peers.basicauth.start
  COMMAND sh ${XU_BASICAUTH_SCRIPT} start ${CMAKE_BINARY_DIR}/peers/basicauth)
set_tests_properties(peers.basicauth.start PROPERTIES FIXTURES_SETUP basicauth TIMEOUT 120)
add_test(NAME peers.basicauth.stop
  COMMAND sh ${XU_BASICAUTH_SCRIPT} stop ${CMAKE_BINARY_DIR}/peers/basicauth)
set_tests_properties(peers.basicauth.stop PROPERTIES FIXTURES_CLEANUP basicauth TIMEOUT 60)
