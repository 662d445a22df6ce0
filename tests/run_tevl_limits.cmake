# TEVL programs that nest, loop or grow without end, through the host: each
# ends with a status and a message that says why, never a crash or a hang.

# An execute of a text that executes itself counts against the call limit.
xu_run_script(tevl_execute_self SUFFIX .tevl
  SOURCE "s = 'r = execute(s);';\nprint 1;\nr = execute(s);\nprint 2;\n"
  EXIT 1 EXPECTED "1\n" STDERR_HAS "Calls are nested more than 400 deep.")
# The same through a macro, whose own recursion check cannot see into a
# quoted text.
xu_run_script(tevl_execute_macro_self SUFFIX .tevl OPTIONS --macros
  SOURCE "x = symput('n', 'execute(''y = &n;'')');\nr = execute('y = &n;');\nprint 2;\n"
  EXIT 1 EXPECTED "" STDERR_HAS "Calls are nested more than 400 deep.")
# Calls and executes share the one limit.
xu_run_script(tevl_execute_call_self SUFFIX .tevl
  SOURCE "function f(t);\nreturn execute(t);\nend;\ns = 'r = f(s);';\nr = f(s);\nprint 2;\n"
  EXIT 1 EXPECTED "" STDERR_HAS "Calls are nested more than 400 deep.")

# execute posts again what stopped the compile of its text, with its number.
xu_run_script(tevl_execute_grown_statement SUFFIX .tevl OPTIONS --macros
  SOURCE "x = symput('m15', '1 + 1 + 1 + 1 + 1 + 1');
do i = 1 to 14;
  x = symput('m' || i, '&m' || (i + 1) || ' + &m' || (i + 1));
end;
r = execute('y = &m1;');
print r;
"
  EXPECTED "1\n" STDERR_HAS "WARNING: The statement grows past 100000 tokens.")

# A param statement in a later text has no action open to it, though the
# text before ended with one.
xu_run_script(tevl_execute_param_alone SUFFIX .tevl
  SOURCE "r = execute('test.echo x=1;');\nr = execute('param y=2;');\nprint r;\n"
  EXPECTED "1\n" STDERR_HAS "param and submit need an open action statement.")

# A counting loop whose double variable no longer moves when the step is
# added, and one whose variable became NaN, end with a status.
xu_run_script(tevl_loop_stuck SUFFIX .tevl
  SOURCE "n = 0;\ndo i = 2 ** 62 * 1.0 to 2 ** 62 + 1000;\n  n = n + 1;\nend;\nprint n;\n"
  EXIT 1 EXPECTED "" STDERR_HAS "The do loop cannot go on: adding its step leaves the variable as it was.")
xu_run_script(tevl_loop_nan SUFFIX .tevl
  SOURCE "big = 10 ** 308 * 10;\ndo i = 1 to 10;\n  i = big - big;\nend;\nprint 'never';\n"
  EXIT 1 EXPECTED "" STDERR_HAS "The do loop cannot go on")
# Near the end of the doubles, a loop that still moves runs to its stop.
xu_run_script(tevl_loop_large_step SUFFIX .tevl
  SOURCE "n = 0;\ndo i = 2 ** 62 * 1.0 to 2 ** 62 * 1.0 + 4096 by 1024;\n  n = n + 1;\nend;\nprint n;\n"
  EXPECTED "5\n")

# A write the device refuses is reported with its text, once, and the
# lines go on to the host.
xu_run_script(tevl_output_device_full SUFFIX .tevl
  SOURCE "file out '/dev/full';\nprint 'one';\nprint 'two';\nfile out close;\n"
  EXPECTED "one\ntwo\n" STDERR_HAS "WARNING: The file could not be read or written")
