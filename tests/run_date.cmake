# A template script breaks datetimes into calendar dates and converts POSIX
# seconds; its standard output must be exactly the text below.

xu_run_script(date_breakdown SCRIPT ${CMAKE_SOURCE_DIR}/examples/date.xus EXPECTED
"leap day: 1960-1-28
last second of 1960: 23:59:59
POSIX time 0 is datetime 315619200 (0)
")
