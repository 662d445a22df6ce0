# JSON parsed by a template run by the host: the engine loads the JSON
# tokenizer by name, and the example prints what the text became and where
# a broken text fails.

xu_run_script(json_example SCRIPT examples/json.xus WORKDIR ${CMAKE_SOURCE_DIR} EXPECTED [=[parsed: true
name: xu
sizes: 3, 4.5
blob: 3 bytes
broken text: false at row 1, column 6
]=])
