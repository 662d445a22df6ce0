# Standard output of the host: template text and System output leave in
# large blocks, and what a script wrote shows before its failure, also when
# both streams go to one pipe.

# Counts write(2) calls on standard output; built without the sanitizers,
# which must not see it as a library loaded before their runtime.
add_library(xuwritecount MODULE support/xuwritecount.c)
set_target_properties(xuwritecount PROPERTIES PREFIX "")
target_compile_options(xuwritecount PRIVATE -fno-sanitize=all)
target_link_options(xuwritecount PRIVATE -fno-sanitize=all)
target_link_libraries(xuwritecount PRIVATE dl)

set(XU_OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests/host_output)
file(MAKE_DIRECTORY ${XU_OUTPUT_DIR})

# 20,000 lines of the counter loop (208,890 bytes): a handful of writes.
file(WRITE ${XU_OUTPUT_DIR}/counter.xus
  "<% int i = 0 %><% do while i < 20000 %>line <%= i %>\n<% set i = i + 1 %><% done %>")
file(WRITE ${XU_OUTPUT_DIR}/counter.cmake [=[
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${COUNTER}
                        ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
                        ${HOST} run ${SCRIPT}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit ${rc}\n${err}")
endif()
string(LENGTH "${out}" bytes)
if(NOT bytes EQUAL 208890)
  message(FATAL_ERROR "${bytes} bytes of output, wanted 208890")
endif()
string(FIND "${out}" "line 0\nline 1\n" first)
string(FIND "${out}" "line 19999\n" last)
if(NOT first EQUAL 0 OR NOT last EQUAL 208879)
  message(FATAL_ERROR "the lines are not all there in order")
endif()
if(NOT err MATCHES "writes to standard output: ([0-9]+)")
  message(FATAL_ERROR "no count of writes:\n${err}")
endif()
if(CMAKE_MATCH_1 GREATER 8)
  message(FATAL_ERROR "${CMAKE_MATCH_1} writes for 20,000 lines")
endif()
]=])
add_test(NAME xuhost.output_in_blocks
         COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost> -DCOUNTER=$<TARGET_FILE:xuwritecount>
                 -DSCRIPT=${XU_OUTPUT_DIR}/counter.xus -P ${XU_OUTPUT_DIR}/counter.cmake)

# Text, System output and an engine error report, then the failure, all on
# one pipe: each shows in the order it was made.
file(WRITE ${XU_OUTPUT_DIR}/fails.xus
  "before\n<% System.println(\"printed\") %>mid\n<% string s = \"x\" %><% call s.noSuchMethod() %>after\n")
file(WRITE ${XU_OUTPUT_DIR}/order.cmake [=[
execute_process(COMMAND sh -c "\"$0\" run \"$1\" 2>&1" ${HOST} ${SCRIPT}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit ${rc}, wanted 1\n${out}")
endif()
string(FIND "${out}" "before\nprinted\nmid\n" text)
string(FIND "${out}" "Unknown method" report)
string(FIND "${out}" "fails.xus:3:" failure)
string(FIND "${out}" "after" after)
if(NOT text EQUAL 0 OR failure LESS 19 OR NOT after EQUAL -1)
  message(FATAL_ERROR "out of order:\n${out}")
endif()
# The engine's own report, when its logger shows it, comes between the two.
if(NOT report EQUAL -1 AND (report LESS 19 OR report GREATER failure))
  message(FATAL_ERROR "the engine's report is out of order:\n${out}")
endif()
]=])
add_test(NAME xuhost.output_before_failure
         COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost> -DSCRIPT=${XU_OUTPUT_DIR}/fails.xus
                 -P ${XU_OUTPUT_DIR}/order.cmake)
