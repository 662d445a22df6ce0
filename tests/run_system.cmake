# System output of a template script run by the host: System.println writes
# straight to standard output (here a pipe), in UTF-8, with "\n" line ends.

set(XU_RUN_SYSTEM_DIR ${CMAKE_CURRENT_BINARY_DIR}/run_system)
file(MAKE_DIRECTORY ${XU_RUN_SYSTEM_DIR})

file(WRITE ${XU_RUN_SYSTEM_DIR}/compare.cmake [=[
execute_process(COMMAND ${HOST} run ${SCRIPT}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "exit ${rc}\nstderr:\n${err}")
endif()
string(HEX "${out}" got)
if(NOT got STREQUAL WANT)
  message(FATAL_ERROR "standard output bytes ${got}, wanted ${WANT}")
endif()
]=])

# "héllo\n" in UTF-8.
add_test(NAME run.system_println_utf8
         COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost>
                 -DSCRIPT=${CMAKE_SOURCE_DIR}/examples/system_print.xus
                 -DWANT=68c3a96c6c6f0a -P ${XU_RUN_SYSTEM_DIR}/compare.cmake)
