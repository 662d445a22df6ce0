# System output of a template script run by the host: System.println writes
# straight to standard output (here a pipe), in UTF-8, with "\n" line ends.

# "héllo\n" in UTF-8.
xu_run_script(system_println_utf8 SCRIPT ${CMAKE_SOURCE_DIR}/examples/system_print.xus
              STDOUT_HEX 68c3a96c6c6f0a)
