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
