# Memory failures never end the process: the classes and the stand-ins are
# driven with the standard library's allocations failing one after the
# other (tests/support/xunomem.h). The replaced operator new is this
# binary's alone, and the extensions it loads bind to it too.
file(GLOB XU_NOMEM_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/nomem/*_test.cc)
xu_add_gtest(nomem_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/xunomem.cc ${XU_NOMEM_TESTS}
  LIBS xuscript_engine xukernel xutestsupport)
target_include_directories(nomem_tests PRIVATE ${CMAKE_SOURCE_DIR}/xuscript/tests
                                               ${CMAKE_SOURCE_DIR}/platform/include)
add_dependencies(nomem_tests xuscript xuexml xuioe xueavl xuetz xueeam xueuri xucident
  xuinstjson xucjson xuejson xustring xudictionary xuarray xuinstance)
