# The host program through its command line.
add_test(NAME xuhost.run_missing_file
         COMMAND xuhost run ${CMAKE_SOURCE_DIR}/examples/no-such-file.xus)
set_tests_properties(xuhost.run_missing_file PROPERTIES
         PASS_REGULAR_EXPRESSION "no-such-file.xus: cannot open")
add_test(NAME xuhost.run_unknown_kind COMMAND xuhost run ${CMAKE_SOURCE_DIR}/README.md)
set_tests_properties(xuhost.run_unknown_kind PROPERTIES PASS_REGULAR_EXPRESSION "unknown kind of program")
add_test(NAME xuhost.load_reports_versions COMMAND xuhost load xutest)
set_tests_properties(xuhost.load_reports_versions PROPERTIES
         PASS_REGULAR_EXPRESSION "xutest: version [0-9]+\\.[0-9]+\\.[0-9]+, requires kernel 6\\.1\\.1")
add_test(NAME xuhost.load_refuses_paths COMMAND xuhost load ../xutest)
set_tests_properties(xuhost.load_refuses_paths PROPERTIES WILL_FAIL TRUE)
add_test(NAME xuhost.version_record COMMAND xuhost version xutest)
set_tests_properties(xuhost.version_record PROPERTIES
         PASS_REGULAR_EXPRESSION " 4: \"xucore\".* 9: \"version\".*25: \\(null\\)")

# Asking for help prints the usage on standard output and exits 0; "--help"
# is never taken for a file or extension name.
foreach(args IN ITEMS "--help" "-h" "help" "run;--help" "load;--help")
  string(REPLACE ";" "_" label "${args}")
  add_test(NAME xuhost.help.${label}
           COMMAND sh -c "out=$(\"$0\" \"$@\") && printf '%s' \"$out\" | grep -q 'usage: xuhost run FILE'"
                   $<TARGET_FILE:xuhost> ${args})
endforeach()
foreach(args IN ITEMS "help" "--help" "run;--help" "test;--help")
  string(REPLACE ";" "_" label "${args}")
  add_test(NAME xu.help.${label}
           COMMAND sh -c "out=$(\"$0\" \"$@\") && printf '%s' \"$out\" | grep -q 'usage: ./xu run '"
                   ${CMAKE_SOURCE_DIR}/xu ${args})
endforeach()
add_test(NAME xuhost.usage_error COMMAND xuhost frobnicate)
set_tests_properties(xuhost.usage_error PROPERTIES WILL_FAIL TRUE)

# The host draws a plot's scatter line through gnuplot: the three rows'
# points (and the key's sample) are in the SVG it names on standard error.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plot)
add_test(NAME xuhost.plot_scatter_svg
         COMMAND sh -c "rm -f scatter3.svg && \"$0\" run \"$1\" 2>err.txt && grep -q 'drawn to .*scatter3.svg' err.txt && test \"$(grep -c \"<use xlink:href='#gpPt0' transform\" scatter3.svg)\" = 4"
                 $<TARGET_FILE:xuhost> ${CMAKE_SOURCE_DIR}/tests/fixtures/plot_scatter.tevl
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plot)

# ./xu run asks dpkg once for the whole package list, then not again while
# nothing changed, and still installs what is missing.
add_test(NAME xu.packages_checked_once
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/xu_packages.sh ${CMAKE_SOURCE_DIR}/xu)

# Without a CUDA toolkit under $CUDA_HOME or /usr/local/cuda, ./xu says so
# in one line (the toolkit is hidden in a mount namespace of the test's own;
# an unprivileged user maps itself to root in a user namespace for that).
add_test(NAME xu.says_when_cuda_is_missing
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/xu_cuda_note.sh ${CMAKE_SOURCE_DIR}/xu)
