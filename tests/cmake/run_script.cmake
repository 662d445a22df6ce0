# xu_run_script(NAME {SCRIPT path | SOURCE text} [EXPECTED text] [EXIT code]
#               [WORKDIR dir] [STDOUT_HEX hex] [STDERR_HAS text] [STDOUT_LACKS text]
#               [SUFFIX .ext] [OPTIONS opt,opt])
# Adds the test run.NAME: `xuhost run OPTIONS SCRIPT` (in WORKDIR when given;
# SOURCE is written to a script file ending in SUFFIX, .xus by default) must
# exit with EXIT (0 by default); its standard output must be EXPECTED to the
# byte, or the bytes STDOUT_HEX; STDERR_HAS must appear on standard error and
# STDOUT_LACKS must not appear on standard output.

set(XU_RUN_SCRIPT_DIR ${CMAKE_BINARY_DIR}/tests/run_script)
file(MAKE_DIRECTORY ${XU_RUN_SCRIPT_DIR})

file(WRITE ${XU_RUN_SCRIPT_DIR}/check.cmake [=[
if(NOT DEFINED WORKDIR)
  set(WORKDIR .)
endif()
string(REPLACE "," ";" OPTIONS "${OPTIONS}")
execute_process(COMMAND ${HOST} run ${OPTIONS} ${SCRIPT} WORKING_DIRECTORY ${WORKDIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL EXIT)
  message(FATAL_ERROR "exit ${rc}, wanted ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECTED)
  file(READ ${EXPECTED} want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "standard output differs.\n--- got ---\n${out}\n--- wanted ---\n${want}")
  endif()
endif()
if(DEFINED STDOUT_HEX)
  string(HEX "${out}" got)
  if(NOT got STREQUAL STDOUT_HEX)
    message(FATAL_ERROR "standard output bytes ${got}, wanted ${STDOUT_HEX}")
  endif()
endif()
if(DEFINED STDERR_HAS)
  string(FIND "${err}" "${STDERR_HAS}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "standard error lacks \"${STDERR_HAS}\":\n${err}")
  endif()
endif()
if(DEFINED STDOUT_LACKS)
  string(FIND "${out}" "${STDOUT_LACKS}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "standard output holds \"${STDOUT_LACKS}\":\n${out}")
  endif()
endif()
]=])

function(xu_run_script name)
  # PARSE_ARGV keeps semicolons inside texts.
  cmake_parse_arguments(PARSE_ARGV 1 R ""
    "SCRIPT;SOURCE;EXPECTED;EXIT;WORKDIR;STDOUT_HEX;STDERR_HAS;STDOUT_LACKS;SUFFIX;OPTIONS" "")
  if(NOT DEFINED R_SUFFIX)
    set(R_SUFFIX .xus)
  endif()
  if(DEFINED R_SOURCE)
    set(R_SCRIPT ${XU_RUN_SCRIPT_DIR}/${name}${R_SUFFIX})
    file(WRITE ${R_SCRIPT} "${R_SOURCE}")
  endif()
  if(NOT DEFINED R_EXIT)
    set(R_EXIT 0)
  endif()
  set(defs -DHOST=$<TARGET_FILE:xuhost> -DSCRIPT=${R_SCRIPT} -DEXIT=${R_EXIT})
  if(DEFINED R_EXPECTED)
    file(WRITE ${XU_RUN_SCRIPT_DIR}/${name}.expected "${R_EXPECTED}")
    list(APPEND defs -DEXPECTED=${XU_RUN_SCRIPT_DIR}/${name}.expected)
  endif()
  foreach(opt WORKDIR STDOUT_HEX STDERR_HAS STDOUT_LACKS OPTIONS)
    if(DEFINED R_${opt})
      list(APPEND defs "-D${opt}=${R_${opt}}")
    endif()
  endforeach()
  add_test(NAME run.${name}
           COMMAND ${CMAKE_COMMAND} ${defs} -P ${XU_RUN_SCRIPT_DIR}/check.cmake)
endfunction()
