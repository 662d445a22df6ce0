# TEVL builtins through the host: the example, the exit status a program
# leaves with exit(), macro references under --macros, help on the journal.

xu_run_script(tevl_builtins SCRIPT ${CMAKE_SOURCE_DIR}/examples/builtins.tevl
  STDERR_HAS "The JSON text is refused at byte 6." EXPECTED
"7 TRUE 2
{n=.,price=25.0,tags={\"x\",\"y\"}}
refused:FALSE
{.,1,2.5,3} {3,2.5,1,.} 3 0.5 3 .
hello|
350 118
passes:3
42
compiled and ran:0
")

xu_run_script(tevl_exit_builtin SUFFIX .tevl SOURCE "print 1;\nx = exit(3);\nprint 2;\n" EXIT 3
  EXPECTED "1\n")
xu_run_script(tevl_exit_builtin_zero SUFFIX .tevl SOURCE "x = exit(0);\nprint 2;\n" EXIT 0
  EXPECTED "")
xu_run_script(tevl_run_error SUFFIX .tevl SOURCE "print 1;\nx = longjmp('nowhere');\nprint 2;\n"
  EXIT 1 EXPECTED "1\n" STDERR_HAS "Operation failed")
# Calls past the limit end the program at once, even when every level calls twice.
xu_run_script(tevl_call_limit SUFFIX .tevl
  SOURCE "function f(n);\nreturn f(n + 1) + f(n + 1);\nend;\nprint 1;\nx = f(1);\nprint 2;\n"
  EXIT 1 EXPECTED "1\n" STDERR_HAS "Calls are nested more than 400 deep.")

xu_run_script(tevl_macros SUFFIX .tevl OPTIONS --macros
  SOURCE "x = symput('m', 'print 40 + 2');\ny = execute('&m;');\n" EXPECTED "42\n")
xu_run_script(tevl_no_macros SUFFIX .tevl
  SOURCE "x = symput('m', 'print 40 + 2');\ny = execute('&m;');\nprint y;\n" EXPECTED "1\n"
  STDERR_HAS "A statement cannot start here.")

xu_run_script(tevl_help SUFFIX .tevl SOURCE "fnc cate;\nfmt best;\nflist \"macro\";\n"
  EXPECTED "" STDERR_HAS "truncation\nBESTw.        numb   12    1-32     Writes a number in the most ")
