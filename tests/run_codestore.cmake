# A TEVL program calling functions of a code store on the loopback action
# server, under a settings file that trusts that store.
add_test(NAME run.tevl_codestore
         COMMAND ${CMAKE_COMMAND} -E env
                 XU_SETTINGS=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/codestore.settings
                 XU_TEST_CODE_ROWS=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/codestore.rows
                 sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/with_action_server.sh
                 $<TARGET_FILE:xuactionserverd> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/codestore.expected
                 $<TARGET_FILE:xuhost> run --server 127.0.0.1:@PORT@
                 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/codestore.tevl)
