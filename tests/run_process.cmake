# A template script launches programs: sh without a shell of the launcher's
# own, printenv with a launch value, and a program that does not exist.

xu_run_script(process_launch SCRIPT ${CMAKE_SOURCE_DIR}/examples/process.xus EXPECTED
"Output:
one
two
Exit code: 3
printenv: hello from the host
Missing program: No such program
")

# A program whose output is not UTF-8: each invalid sequence (a stray byte,
# a lead byte the output ends after) becomes U+FFFD, the rest is kept.
xu_run_script(process_output_not_utf8 SOURCE
"<% declare Dictionary d = System.launch(\"printf 'a\\\\377b\\\\303'\") %><%
declare Process p = d.getObject(\"process\") %><% string out = p.waitForExit() %>[<% = out %>]"
  STDOUT_HEX "5b61efbfbd62efbfbd5d")
