# Every example of the reference in docs/ runs through the host, and what it
# prints must be the text shown beside it (tests/docs/check_docs.py).
file(GLOB XU_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
foreach(page IN LISTS XU_DOC_PAGES)
  get_filename_component(stem ${page} NAME_WE)
  add_test(NAME docs.examples.${stem}
           COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_docs.py
                   $<TARGET_FILE:xuhost> $<TARGET_FILE:xuactionserverd> ${page})
  set_tests_properties(docs.examples.${stem} PROPERTIES TIMEOUT 600)
endforeach()
