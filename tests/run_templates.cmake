# Template scripts run by the host: `xuhost run FILE` must write exactly the
# expected text to standard output and exit 0, and a failing script must
# name its status and statement on standard error and exit 1.

set(XU_EXAMPLES ${CMAKE_SOURCE_DIR}/examples)

xu_run_script(hello SCRIPT ${XU_EXAMPLES}/hello.xus EXPECTED [=[

Hello, world!
]=])

xu_run_script(xml SCRIPT ${XU_EXAMPLES}/xml.xus EXPECTED "\nfound 2 x elements: hi yo; the last has k=v.\n")
xu_run_script(report SCRIPT ${XU_EXAMPLES}/report.xus EXPECTED [=[Monthly sales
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

xu_run_script(functions SCRIPT ${XU_EXAMPLES}/functions.xus EXPECTED [=[square: 1
square: 4
square: 9
square: 16
7 is an integer, 7.5 is a double.
]=])

xu_run_script(errors SCRIPT ${XU_EXAMPLES}/errors.xus EXPECTED [=[Parsing...
Could not parse: BadNumber
Stopped: n is still zero
Done.
]=])

xu_run_script(strings SCRIPT ${XU_EXAMPLES}/strings.xus EXPECTED [=[[template scripts] has 16 characters.
TEMPLATE SCRIPTS!
"scripts" starts at 9.
It begins with "template".
template text
]=])

# Text outside ASCII goes out as UTF-8, and "exit" ends a run without failing.
xu_run_script(utf8_and_exit SOURCE [=[Grüße <% = "€ ✓" %>
<% exit %>never]=] EXPECTED [=[Grüße € ✓
]=])

# A failing statement: what ran before it is written, then the host stops
# with status 1 and names the place, the status and the statement on
# standard error.
xu_run_script(failure_stops_the_run SOURCE [=[before <% int i = 1 %><% set i = i / 0 %>after]=]
              EXPECTED "before " EXIT 1)
add_test(NAME run.failure_names_the_statement
         COMMAND xuhost run ${XU_RUN_SCRIPT_DIR}/failure_stops_the_run.xus)
set_tests_properties(run.failure_names_the_statement PROPERTIES
         PASS_REGULAR_EXPRESSION "failure_stops_the_run.xus:1:26: the value cannot be resolved: set i = i / 0 \\(SCRIPT_BADVALUE, 0x81ffc011\\)")

xu_run_script(abort_names_its_text SOURCE [=[<% abort "no input given" %>]=] EXPECTED "" EXIT 1)
add_test(NAME run.abort_reports_its_text
         COMMAND xuhost run ${XU_RUN_SCRIPT_DIR}/abort_names_its_text.xus)
set_tests_properties(run.abort_reports_its_text PROPERTIES
         PASS_REGULAR_EXPRESSION "abort_names_its_text.xus: aborted: no input given \\(SCRIPT_ABORT, 0x81ffc015\\)")

xu_run_script(unclosed_code SOURCE [=[text <% = "x" ]=] EXPECTED "" EXIT 1)
add_test(NAME run.unclosed_code_is_a_read_failure
         COMMAND xuhost run ${XU_RUN_SCRIPT_DIR}/unclosed_code.xus)
set_tests_properties(run.unclosed_code_is_a_read_failure PROPERTIES
         PASS_REGULAR_EXPRESSION "unclosed_code.xus:1:9: the statement has no end tag: .* \\(SCRIPT_PARSE_NOTAGEND, 0x81ffc003\\)")

xu_run_script(math SCRIPT ${XU_EXAMPLES}/math.xus EXPECTED [=[values: 3 of 4 (one missing)
mean: 9, median: 8, std: 5.5678
5! = 120, round(2.675, 0.01) = 2.68, exponent of 0.75 = -1
sqrt(2) = 1.414214
geomean: Function argument(s) 5 are illegal.
]=])

# The package "xwin" loads, but this build has no display: opening one
# fails the run with "not available" and makes nothing.
xu_run_script(xwin_has_no_display SOURCE [=[<% package xwin %><% declare XDisplay d %>before <% d = X11.openDisplay(":0") %>after]=]
              EXPECTED "before " EXIT 1 STDERR_HAS "(0x803fc004)")
