# TEVL programs through the host: what they print on standard output, what
# reaches standard error, the exit status, and the --list option.

xu_run_script(tevl_hello SCRIPT ${CMAKE_SOURCE_DIR}/examples/hello.tevl EXPECTED "3\n")

xu_run_script(tevl_arithmetic SCRIPT ${CMAKE_SOURCE_DIR}/examples/arithmetic.tevl
  STDERR_HAS "Division by zero" EXPECTED
"7
64
4
3.5
.
.
255 5 2048
2 3 42
5 3
")

xu_run_script(tevl_values SCRIPT ${CMAKE_SOURCE_DIR}/examples/values.tevl EXPECTED
"42 2.5 TRUE
text|42
{1,two,3}
array ( 3 entries, 3 used);
 [ 1] int64_t;
 [ 2] string;
 [ 3] double;
{name=Ada,born=1815}
1 0
TRUE TRUE 3
TRUE FALSE TRUE
12 1.5 -1
   2.500
           3
01JAN1960
23:59:59
6869
")

xu_run_script(tevl_tables SCRIPT ${CMAKE_SOURCE_DIR}/examples/tables.tevl
  STDERR_HAS "The table sales was made" EXPECTED
"3 3
{region=south,units=7,price=3.25}
east/12
2
{30,22.75,35}
Region                           Units               Price               Total  
north                               12                2.50               30.00  
south                                7                3.25               22.75  
east                                20                1.75               35.00  


north: 12
east: 20
")

# The report example writes report.txt where it runs.
set(XU_TEVL_WORKDIR ${CMAKE_BINARY_DIR}/tests/tevl_report)
file(MAKE_DIRECTORY ${XU_TEVL_WORKDIR})
xu_run_script(tevl_report SCRIPT ${CMAKE_SOURCE_DIR}/examples/report.tevl
  WORKDIR ${XU_TEVL_WORKDIR} STDERR_HAS "nosuch is not known" EXPECTED
"to the host
back to the host
still the host
to the file2

")

xu_run_script(tevl_syntax_error SUFFIX .tevl
  SOURCE "print 'before';\nx = 1 + * 2;\n" EXIT 1
  STDERR_HAS "x = 1 + * 2 ;\nERROR:        ^" STDOUT_LACKS "before")

xu_run_script(tevl_exit_status SUFFIX .tevl SOURCE "print 1;\nexit 3;\nprint 2;\n" EXIT 3
  EXPECTED "1\n")
# Only codes 1 to 255 are the process's own; any other failure is 1.
xu_run_script(tevl_exit_text SUFFIX .tevl SOURCE "exit 'a';\n" EXIT 1)
xu_run_script(tevl_exit_256 SUFFIX .tevl SOURCE "x = exit(256);\n" EXIT 1)
xu_run_script(tevl_exit_wide SUFFIX .tevl SOURCE "exit 4294967296;\n" EXIT 1)
xu_run_script(tevl_exit_zero SUFFIX .tevl SOURCE "exit 0;\n" EXIT 0)

xu_run_script(tevl_list SUFFIX .tevl OPTIONS --list SOURCE "x = 1 + 2;\nprint x;\n" EXPECTED
"[ TEMP Code stream: 1:(1000000)]
[    1][    1] x  = 1+2;
[    2][    2] print x;
[    3][    2] exit

[ Code stream Complete]
3
")

xu_run_script(tevl_list_refused_for_templates SOURCE "x" OPTIONS --list EXIT 2
  STDERR_HAS "apply to TEVL programs only")

xu_run_script(tevl_control SCRIPT ${CMAKE_SOURCE_DIR}/examples/control.tevl EXPECTED
"total22
1 10
3 30
95=A
80=B
42=C
n3
done
")

xu_run_script(tevl_functions SCRIPT ${CMAKE_SOURCE_DIR}/examples/functions.tevl EXPECTED
"2 1
6765
7
raised
5 3
2.5| apples
")

# A function is listed when its definition closes, its header after its
# bracketed start entry.
xu_run_script(tevl_list_function SUFFIX .tevl OPTIONS --list
  SOURCE "function f();\nreturn 1;\nend;\nprint f();\n" EXPECTED
"[    1] Function f();
[    1][    2] return (1); 
\n[ Code stream Complete]
[ TEMP Code stream: 1:(1000000)]
[    1][    1] print f();
[    2][    1] exit

[ Code stream Complete]
1
")

# A failing function shows the failed statement, its caret and the calls.
xu_run_script(tevl_traceback SUFFIX .tevl
  SOURCE "function inner(x);\ny = nosuch(x);\nreturn y;\nend;\nfunction outer();\nreturn inner(5);\nend;\nz = outer();\nprint 'z' z;\n"
  EXPECTED "z.\n" STDERR_HAS "Traceback:\n[  2]  inner(x=5 )  3\n[  1]  outer()  3")
