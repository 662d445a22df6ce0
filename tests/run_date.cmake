# A template script breaks datetimes into calendar dates and converts POSIX
# seconds; its standard output must be exactly the text below.

set(XU_RUN_DATE_DIR ${CMAKE_CURRENT_BINARY_DIR}/run_date)
file(MAKE_DIRECTORY ${XU_RUN_DATE_DIR})

file(WRITE ${XU_RUN_DATE_DIR}/expected.txt
"leap day: 1960-1-28
last second of 1960: 23:59:59
POSIX time 0 is datetime 315619200 (0)
")

file(WRITE ${XU_RUN_DATE_DIR}/compare.cmake [=[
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

add_test(NAME run.date_breakdown
         COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:xuhost>
                 -DSCRIPT=${CMAKE_SOURCE_DIR}/examples/date.xus
                 -DEXPECTED=${XU_RUN_DATE_DIR}/expected.txt
                 -P ${XU_RUN_DATE_DIR}/compare.cmake)
