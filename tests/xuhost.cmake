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
