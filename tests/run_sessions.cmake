# A TEVL program whose sessions the host connects to the loopback action
# server (xuhost run --server HOST:PORT).
add_test(NAME run.tevl_sessions
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/with_action_server.sh
                 $<TARGET_FILE:xuactionserverd> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sessions.expected
                 $<TARGET_FILE:xuhost> run --server 127.0.0.1:@PORT@
                 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sessions.tevl)

# saveresult sends a table to the server, which gives back the same rows.
add_test(NAME run.tevl_table_upload
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/with_action_server.sh
                 $<TARGET_FILE:xuactionserverd> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/table_upload.expected
                 $<TARGET_FILE:xuhost> run --server 127.0.0.1:@PORT@
                 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/table_upload.tevl)

# cancelaction of a name that is no session answers FALSE and leaves the
# default session's jobs alone.
add_test(NAME run.tevl_sessions_cancel_unknown
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/with_action_server.sh
                 $<TARGET_FILE:xuactionserverd> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sessions_cancel.expected
                 $<TARGET_FILE:xuhost> run --server 127.0.0.1:@PORT@
                 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sessions_cancel.tevl)
