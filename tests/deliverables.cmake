# The built deliverables as a host meets them: version records read through
# dlsym and the exported symbols.
xu_add_gtest(deliverables_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/deliverables/version_test.cc
  LIBS xutestsupport ${CMAKE_DL_LIBS})
target_include_directories(deliverables_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/include)
target_compile_definitions(deliverables_tests PRIVATE
  XU_DELIVERABLE_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
add_dependencies(deliverables_tests xuscript xuhttpc xwinpkg xuek8s)
