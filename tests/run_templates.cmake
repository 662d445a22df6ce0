# Template scripts run by the host: `xuhost run FILE` must write exactly the
# expected text to standard output and exit 0, and a failing script must
# name its status and statement on standard error and exit 1.

set(XU_RUN_DIR ${CMAKE_CURRENT_BINARY_DIR}/run_templates)
file(MAKE_DIRECTORY ${XU_RUN_DIR})

# The checker: runs the host on a script and compares its standard output
# byte for byte with a file; the exit code must be the one given.
file(WRITE ${XU_RUN_DIR}/compare.cmake [=[
execute_process(COMMAND ${HOST} run ${SCRIPT}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${EXPECTED} want)
if(NOT rc STREQUAL EXIT)
  message(FATAL_ERROR "exit ${rc}, wanted ${EXIT}\nstderr:\n${err}")
endif()
if(NOT out STREQUAL want)
  message(FATAL_ERROR "standard output differs.\n--- got ---\n${out}\n--- wanted ---\n${want}")
endif()
]=])

# xu_run_template(NAME SCRIPT EXPECTED_TEXT [EXIT code])
function(xu_run_template name script expected)
  cmake_parse_arguments(R "" "EXIT" "" ${ARGN})
  if(NOT DEFINED R_EXIT)
    set(R_EXIT 0)
  endif()
  file(WRITE ${XU_RUN_DIR}/${name}.expected "${expected}")
  add_test(NAME run.${name}
           COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost> -DSCRIPT=${script}
                   -DEXPECTED=${XU_RUN_DIR}/${name}.expected -DEXIT=${R_EXIT}
                   -P ${XU_RUN_DIR}/compare.cmake)
endfunction()

# xu_run_source(NAME SOURCE_TEXT ...): the same for a script written here.
function(xu_run_source name source expected)
  file(WRITE ${XU_RUN_DIR}/${name}.xus "${source}")
  xu_run_template(${name} ${XU_RUN_DIR}/${name}.xus "${expected}" ${ARGN})
endfunction()

set(XU_EXAMPLES ${CMAKE_SOURCE_DIR}/examples)

xu_run_template(hello ${XU_EXAMPLES}/hello.xus [=[

Hello, world!
]=])

xu_run_template(xml ${XU_EXAMPLES}/xml.xus "\nfound 2 x elements: hi yo; the last has k=v.\n")
xu_run_template(report ${XU_EXAMPLES}/report.xus [=[Monthly sales
=============
Month 1: 57
Month 2: 94 (strong)
Month 3: 31 (weak)
Month 4: 68
Month 5: 105 (strong)
Month 6: 42
-------------
Total: 397
Average: 66.17
]=])

xu_run_template(functions ${XU_EXAMPLES}/functions.xus [=[square: 1
square: 4
square: 9
square: 16
7 is an integer, 7.5 is a double.
]=])

xu_run_template(errors ${XU_EXAMPLES}/errors.xus [=[Parsing...
Could not parse: BadNumber
Stopped: n is still zero
Done.
]=])

xu_run_template(strings ${XU_EXAMPLES}/strings.xus [=[[template scripts] has 16 characters.
TEMPLATE SCRIPTS!
"scripts" starts at 9.
It begins with "template".
template text
]=])

# Text outside ASCII goes out as UTF-8, and "exit" ends a run without failing.
xu_run_source(utf8_and_exit [=[Grüße <% = "€ ✓" %>
<% exit %>never]=] [=[Grüße € ✓
]=])

# A failing statement: what ran before it is written, then the host stops
# with status 1 and names the status and the statement on standard error.
xu_run_source(failure_stops_the_run [=[before <% int i = 1 %><% set i = i / 0 %>after]=]
              "before " EXIT 1)
add_test(NAME run.failure_names_the_statement
         COMMAND xuhost run ${XU_RUN_DIR}/failure_stops_the_run.xus)
set_tests_properties(run.failure_names_the_statement PROPERTIES
         PASS_REGULAR_EXPRESSION "the script failed \\(0x81ffc011\\): set i = i / 0")

xu_run_source(abort_names_its_text [=[<% abort "no input given" %>]=] "" EXIT 1)
add_test(NAME run.abort_reports_its_text
         COMMAND xuhost run ${XU_RUN_DIR}/abort_names_its_text.xus)
set_tests_properties(run.abort_reports_its_text PROPERTIES
         PASS_REGULAR_EXPRESSION "the script failed \\(0x81ffc015\\): no input given")

xu_run_source(unclosed_code [=[text <% = "x" ]=] "" EXIT 1)
add_test(NAME run.unclosed_code_is_a_read_failure
         COMMAND xuhost run ${XU_RUN_DIR}/unclosed_code.xus)
set_tests_properties(run.unclosed_code_is_a_read_failure PROPERTIES
         PASS_REGULAR_EXPRESSION "the template could not be read \\(0x81ffc003\\)")
