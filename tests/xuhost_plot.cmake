# Plots as the host draws them. Each plot of a run gets a file of its own,
# named on standard error; bars start their value axis at 0, or at the
# lowest value when one is below 0 (the first tick label gnuplot writes is
# the axis's lowest); a plot gnuplot cannot draw leaves no file.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plot_bars)
add_test(NAME xuhost.plot_bars_svg
         COMMAND sh -c "rm -f ./*.svg* && \"$0\" run \"$1\" 2>err.txt && grep -q 'drawn to .*/bars.svg' err.txt && grep -q 'drawn to .*/bars-2.svg' err.txt && grep -q 'drawn to .*/dips.svg' err.txt && test \"$(grep -m1 '<text>' bars.svg)\" = \"$(printf '\\t\\t<text> 0</text>')\" && test \"$(grep -m1 '<text>' bars-2.svg)\" = \"$(printf '\\t\\t<text> 0</text>')\" && test \"$(grep -m1 '<text>' dips.svg)\" = \"$(printf '\\t\\t<text>-5</text>')\""
                 $<TARGET_FILE:xuhost> ${CMAKE_SOURCE_DIR}/tests/fixtures/plot_bars.tevl
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plot_bars)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plot_fails)
add_test(NAME xuhost.plot_failure_leaves_no_file
         COMMAND sh -c "rm -f ./*.svg* && ! \"$0\" run \"$1\" 2>err.txt && grep -q 'could not draw' err.txt && test -z \"$(ls -A | grep -v '^err.txt$')\""
                 $<TARGET_FILE:xuhost> ${CMAKE_SOURCE_DIR}/tests/fixtures/plot_fails.tevl
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plot_fails)
