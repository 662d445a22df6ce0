# A template script that writes a file in the temporary directory, reads it
# back line by line with TextReader, finds it in the directory's listing with
# FileManager and deletes it: standard output must match byte for byte.

set(XU_RUN_FILES_DIR ${CMAKE_CURRENT_BINARY_DIR}/run_files)
file(MAKE_DIRECTORY ${XU_RUN_FILES_DIR})

file(WRITE ${XU_RUN_FILES_DIR}/compare.cmake [=[
execute_process(COMMAND ${HOST} run ${SCRIPT}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "exit ${rc}\nstderr:\n${err}")
endif()
file(READ ${EXPECTED} want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "standard output differs.\n--- got ---\n${out}\n--- wanted ---\n${want}")
endif()
]=])

file(WRITE ${XU_RUN_FILES_DIR}/files.expected [=[Wrote 56 bytes.
Read back:
  1: [first line]
  2: [zweite Zeile: grüße]
  3: []
  4: [last line, no line end]
Listed in its directory: true, 56 bytes.
Deleted: true
Still there: false
]=])

add_test(NAME run.files
         COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost>
                 -DSCRIPT=${CMAKE_SOURCE_DIR}/examples/files.xus
                 -DEXPECTED=${XU_RUN_FILES_DIR}/files.expected
                 -P ${XU_RUN_FILES_DIR}/compare.cmake)
