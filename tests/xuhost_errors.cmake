# What the host says when a program fails: the file and place of the
# failing statement, and for a template the status's name, text and value;
# how --server is checked and what a session says without it.
set(XU_ERRORS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/host_errors)
file(WRITE ${CMAKE_BINARY_DIR}/tests/host_errors.cmake [=[
string(REPLACE "," ";" ARGS "${ARGS}")
execute_process(COMMAND ${HOST} run ${ARGS} WORKING_DIRECTORY ${DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL EXIT)
  message(FATAL_ERROR "exit ${rc}, wanted ${EXIT}\n${err}")
endif()
# WANT is a regular expression over standard error; LACKS must not match.
if(NOT err MATCHES "${WANT}")
  message(FATAL_ERROR "standard error lacks /${WANT}/:\n${err}")
endif()
if(DEFINED LACKS AND err MATCHES "${LACKS}")
  message(FATAL_ERROR "standard error holds /${LACKS}/:\n${err}")
endif()
]=])

# xu_host_error(NAME EXIT ARGS WANT [LACKS]): `xuhost run ARGS` in the
# fixtures' folder (ARGS split at ",").
function(xu_host_error name exit args want)
  set(defs -DHOST=$<TARGET_FILE:xuhost> -DDIR=${XU_ERRORS_DIR} -DEXIT=${exit} "-DARGS=${args}"
           "-DWANT=${want}")
  if(ARGC GREATER 4)
    list(APPEND defs "-DLACKS=${ARGV4}")
  endif()
  add_test(NAME xuhost.error.${name}
           COMMAND ${CMAKE_COMMAND} ${defs} -P ${CMAKE_BINARY_DIR}/tests/host_errors.cmake)
endfunction()

# Templates: one line "FILE:LINE:COLUMN: text: statement (NAME, 0xVALUE)".
# A text that stands twice is told apart by where the run stopped; a
# function's statement by its function; an abort has no place of its own.
xu_host_error(template_unknown_variable 1 unknown.xus
  "(^|\n)unknown.xus:4:4: unknown variable: set b = a \\(SCRIPT_UNKNOWNVARIABLE, 0x81ffc00d\\)\n")
xu_host_error(template_read_failure 1 badtag.xus
  "(^|\n)badtag.xus:2:6: the statement is not valid: if \\(SCRIPT_PARSE_BADTAG, 0x81ffc001\\)\n")
xu_host_error(template_same_text_twice 1 twice.xus
  "(^|\n)twice.xus:2:8: unknown variable: = err \\(SCRIPT_UNKNOWNVARIABLE, 0x81ffc00d\\)\n")
xu_host_error(template_in_function 1 infunction.xus
  "(^|\n)infunction.xus:1:33: unknown variable: In function f: set q = n \\(SCRIPT_UNKNOWNVARIABLE, 0x81ffc00d\\)\n")
xu_host_error(template_unclosed 1 unclosed.xus
  "(^|\n)unclosed.xus:1:9: the statement has no end tag: .* \\(SCRIPT_PARSE_NOTAGEND, 0x81ffc003\\)\n")
xu_host_error(template_abort 1 abort.xus
  "(^|\n)abort.xus: aborted: no input given \\(SCRIPT_ABORT, 0x81ffc015\\)\n")

# TEVL programs: "FILE:LINE:" before the statement and its caret, for
# compile and run-time errors, in functions too; a text that execute runs
# is no part of the file and gets no line.
xu_host_error(tevl_compile_error 1 compile.tevl "ERROR: compile.tevl:4:\nERROR: y = 1 \\+ ;\nERROR: +\\^\n")
xu_host_error(tevl_error_in_function 0 infunction.tevl
  "ERROR: infunction.tevl:5:\nERROR: return nosuch \\( b \\) ;\nERROR: +\\^\n")
xu_host_error(tevl_executed_text 1 execute.tevl
  "ERROR: y = nosuch \\( 1 \\) ;\n.*ERROR: execute.tevl:5:\nERROR: z = nosuch2 \\( 1 \\) ;\n"
  "execute.tevl:3:")

# Sessions without --server say how to connect them; a --server value that
# is wrong says what is wrong (exit 2) and runs nothing.
xu_host_error(session_without_server 1 session.tevl
  "xuhost: session s1: no action server was given; --server HOST:PORT connects sessions\n")
foreach(case IN ITEMS
    "noport|the port is missing \\(HOST:PORT\\)"
    ":80|the host is missing"
    "::1:80|an IPv6 address goes in brackets, as in \\[::1\\]:PORT"
    "[::1]|a port must follow the address"
    "[::1:80|the IPv6 address has no closing"
    "[x]:80|\"x\" is no IPv6 address"
    "h:0|the port 0 is not between 1 and 65535"
    "h:65536|the port 65536 is not between 1 and 65535"
    "h:8o|the port \"8o\" is not a number")
  # Split by hand: a "[" would keep a list from splitting.
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} value)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 want)
  string(MAKE_C_IDENTIFIER "${value}" label)
  xu_host_error(server_value_${label} 2 "--server,${value},session.tevl" "--server .*: ${want}")
endforeach()
# Names and bracketed IPv6 addresses are taken; nothing listens on port 1.
foreach(value IN ITEMS "localhost:1" "[::1]:1")
  string(MAKE_C_IDENTIFIER "${value}" label)
  string(REGEX REPLACE "([][.])" "\\\\\\1" pattern "${value}")
  xu_host_error(server_accepts_${label} 1 "--server,${value},session.tevl"
    "the action server at ${pattern} cannot be reached" "no action server was given")
endforeach()
xu_host_error(server_without_value 2 "--server" "--server needs HOST:PORT")

# The action server of ./xu build serves until a signal, on the port asked.
add_test(NAME xuhost.action_server_signals
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/action_server_signals.sh
                 $<TARGET_FILE:xuactionserverd> $<TARGET_FILE:xuhost>
                 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sessions.tevl
                 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sessions.expected)
