# The debugger as a user meets it through the host: listings of the program
# source (debugsrc, jsonsrc and the source reply the IDE views show).

# Operators spelled as written ("||" is not "|"), each statement once (an
# "if" with its statement, the last statement of the main program).
xu_run_script(debug_listing SCRIPT ${CMAKE_SOURCE_DIR}/tests/debugger/listing.tevl EXPECTED [=[
{"response": {"command":"getfuncsrc", "transactionid":0, "currentline": 0, "currentfunc":"<None>","package":"main","funcsource":{"function":"pick","package":"main","funcsource":[{"st":"Function pick(a,b);", "stnum":1},{"stnum":2,"st":"   if a = 1 | b = 1 then return \u0027x\u0027 || b ;"},{"stnum":3,"st":"   c = a <= b ; d = a ** 2 ;"},{"stnum":4,"st":"   return a || b ;"}]}}}
Function pick(a,b);
[    1] [    2]    if a = 1 | b = 1 then return 'x' || b ;
[    4] [    3]    c = a <= b ; d = a ** 2 ;
[    6] [    4]    return a || b ;

[ TEMP Code stream: 1:(10000)]
[    1] [    1]  s = jsonsrc ( 'pick' ) ;
[    2] [    2]  print s ;
[    3] [    3]  r = debugsrc ( 'pick' , 1 ) ;
[    4] [    4]  t = 'a' || 'b' ;
[    5] [    5]  u = debugsrc ( '' , 1 ) ;
[    6] [    6]  print debugsrc ( '' ) ;

{"response": {"command":"source", "transactionid":0, "currentline": 0, "currentfunc":"TEMP","package":"main","sourcecode":[{"st":"Temp Stream", "stnum":1},{"stnum":1,"st":" s = jsonsrc ( \u0027pick\u0027 ) ;"},{"stnum":2,"st":" print s ;"},{"stnum":3,"st":" r = debugsrc ( \u0027pick\u0027 , 1 ) ;"},{"stnum":4,"st":" t = \u0027a\u0027 || \u0027b\u0027 ;"},{"stnum":5,"st":" u = debugsrc ( \u0027\u0027 , 1 ) ;"},{"stnum":6,"st":" print debugsrc ( \u0027\u0027 ) ;"}]
]=])

# IDEs that misbehave (garbage, a line begun and never ended, replies never
# read, a huge line, a UUID after the start gave up ...): the program always
# ends within the bound of each case. The cases run side by side.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME debugger.hostile_ide
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/debugger/hostile_ide.py
                 $<TARGET_FILE:xuhost>)
set_tests_properties(debugger.hostile_ide PROPERTIES LABELS threads TIMEOUT 180)

# The debugger console of the host (xuhost run --debug) driven through a
# pipe: a breakpoint, a step, values shown, quit.
add_test(NAME debugger.console
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/debugger/console.py
                 $<TARGET_FILE:xuhost>)
set_tests_properties(debugger.console PROPERTIES LABELS threads TIMEOUT 300)
