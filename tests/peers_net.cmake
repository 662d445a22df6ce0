# The stream peers of the socket tests (tests/support/xunetpeers.h): socat,
# openssl s_server and s_client, started by each test on system-chosen
# loopback ports.
target_sources(xutestsupport PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/xunetpeers.cc)
