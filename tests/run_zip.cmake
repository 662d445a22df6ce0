# ZIP archives read by a template run by the host: the example lists the
# entries of a small committed archive and prints its deflated entry; the
# same script over a copy whose deflated bytes are damaged must fail with a
# status on standard error and never print the entry's text.

set(XU_RUN_ZIP_DIR ${CMAKE_CURRENT_BINARY_DIR}/run_zip)
file(MAKE_DIRECTORY ${XU_RUN_ZIP_DIR})

file(WRITE ${XU_RUN_ZIP_DIR}/check.cmake [=[
execute_process(COMMAND ${HOST} run ${SCRIPT} WORKING_DIRECTORY ${ROOT}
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

file(WRITE ${XU_RUN_ZIP_DIR}/zip.expected [=[Entries: /poem.txt /notes.txt
Two roads diverged in a yellow wood,
Two roads diverged in a yellow wood,
Two roads diverged in a yellow wood,
and both were read back whole.

]=])
add_test(NAME run.zip_example
         COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost> -DROOT=${CMAKE_SOURCE_DIR}
                 -DSCRIPT=examples/zip.xus -DEXPECTED=${XU_RUN_ZIP_DIR}/zip.expected -DEXIT=0
                 -P ${XU_RUN_ZIP_DIR}/check.cmake)

# The example's script, pointed at the damaged archive.
file(READ ${CMAKE_SOURCE_DIR}/examples/zip.xus XU_ZIP_SCRIPT)
string(REPLACE "tests/fixtures/sample.zip" "tests/fixtures/corrupt.zip" XU_ZIP_SCRIPT
       "${XU_ZIP_SCRIPT}")
file(WRITE ${XU_RUN_ZIP_DIR}/corrupt.xus "${XU_ZIP_SCRIPT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/examples/zip.xus)
# 0x803fc009: the inflation or its CRC-32 check failed.
add_test(NAME run.zip_corrupt
         COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost> -DROOT=${CMAKE_SOURCE_DIR}
                 -DSCRIPT=${XU_RUN_ZIP_DIR}/corrupt.xus -DEXIT=1 -DSTDERR_HAS=0x803fc009
                 -DSTDOUT_LACKS=yellow -P ${XU_RUN_ZIP_DIR}/check.cmake)
