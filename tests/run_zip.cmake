# ZIP archives read by a template run by the host: the example lists the
# entries of a small committed archive and prints its deflated entry; the
# same script over a copy whose deflated bytes are damaged must fail with a
# status on standard error and never print the entry's text.

xu_run_script(zip_example SCRIPT examples/zip.xus WORKDIR ${CMAKE_SOURCE_DIR} EXPECTED [=[Entries: /poem.txt /notes.txt
Two roads diverged in a yellow wood,
Two roads diverged in a yellow wood,
Two roads diverged in a yellow wood,
and both were read back whole.

]=])

# The example's script, pointed at the damaged archive.
file(READ ${CMAKE_SOURCE_DIR}/examples/zip.xus XU_ZIP_SCRIPT)
string(REPLACE "tests/fixtures/sample.zip" "tests/fixtures/corrupt.zip" XU_ZIP_SCRIPT
       "${XU_ZIP_SCRIPT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/examples/zip.xus)
# 0x803fc009: the inflation or its CRC-32 check failed.
xu_run_script(zip_corrupt SOURCE "${XU_ZIP_SCRIPT}" WORKDIR ${CMAKE_SOURCE_DIR} EXIT 1
              STDERR_HAS 0x803fc009 STDOUT_LACKS yellow)
