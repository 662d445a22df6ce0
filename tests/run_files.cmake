# A template script that writes a file in the temporary directory, reads it
# back line by line with TextReader, finds it in the directory's listing with
# FileManager and deletes it: standard output must match byte for byte.

xu_run_script(files SCRIPT ${CMAKE_SOURCE_DIR}/examples/files.xus EXPECTED [=[Wrote 56 bytes.
Read back:
  1: [first line]
  2: [zweite Zeile: grüße]
  3: []
  4: [last line, no line end]
Listed in its directory: true, 56 bytes.
Deleted: true
Still there: false
]=])
