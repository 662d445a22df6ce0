# The action wire against peers that misbehave on purpose: TEVL programs run
# by xuhost against the byte server of xubyteserver.h and the loopback
# action server, and the connection itself driven from two threads.
file(GLOB XU_WIRE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/wire/*.cc)
if(XU_WIRE_TESTS)
  xu_add_gtest(wire_tests SOURCES ${XU_WIRE_TESTS}
    LIBS xutestsupport xuactionserver xucalwire xukernel
    THREADS "*")
  target_compile_definitions(wire_tests PRIVATE XU_HOST_PROGRAM="$<TARGET_FILE:xuhost>")
  add_dependencies(wire_tests xuhost xutevl xucal)
endif()
