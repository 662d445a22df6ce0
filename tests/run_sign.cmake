# Signing from a template script run by the host: the engine loads the
# netagent extension by name and prints a SHA-256 digest and an HMAC-SHA-256
# (RFC 4231 test case 2) in Base64.

set(XU_RUN_SIGN_DIR ${CMAKE_CURRENT_BINARY_DIR}/run_sign)
file(MAKE_DIRECTORY ${XU_RUN_SIGN_DIR})

file(WRITE ${XU_RUN_SIGN_DIR}/compare.cmake [=[
execute_process(COMMAND ${HOST} run ${SCRIPT}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "exit ${rc}\nstderr:\n${err}")
endif()
set(want "s4Hn/sZT/Dq5sXgnI2a4rIf+2NMcsl7R0OHzMYZEyJw=\nW9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=\n\n")
if(NOT out STREQUAL want)
  message(FATAL_ERROR "standard output:\n${out}\nwanted:\n${want}")
endif()
]=])

add_test(NAME run.sign_digests
         COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost>
                 -DSCRIPT=${CMAKE_SOURCE_DIR}/examples/sign.xus
                 -P ${XU_RUN_SIGN_DIR}/compare.cmake)
