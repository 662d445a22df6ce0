# Helpers for the project's binaries.
#
# xu_add_extension(NAME SOURCES ... [LIBS ...]): a kernel extension NAME.so
# (no "lib" prefix) that links the base library statically, exports only the
# entry points and its factory, and binds its own symbols first.
function(xu_add_extension name)
  cmake_parse_arguments(X "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${X_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${map} "{\n  global: xuextent; xuextver; xuvercn1; ${name};\n  local: *;\n};\n")
  target_link_libraries(${name} PRIVATE xubase ${X_LIBS})
  # Pull the entry exports out of the base library: an extension that forgets
  # its version components then fails to link instead of exporting nothing.
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,-Bsymbolic
                      -Wl,--undefined=xuextent -Wl,--undefined=xuextver -Wl,--undefined=xuvercn1)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# xu_add_gtest(NAME SOURCES ... [LIBS ...] [FIXTURES ...] [THREADS filter]): a
# GoogleTest binary registered with CTest; FIXTURES names CTest fixtures its
# tests need (for example the test peers' "nginx"). THREADS is the gtest
# filter of its tests that start threads ("*" for all): in a ThreadSanitizer
# tree (XU_TSAN) only those are registered, labelled "threads", and the
# binary joins the target xu_thread_tests; other binaries register nothing
# there.
function(xu_add_gtest name)
  cmake_parse_arguments(X "" "THREADS" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${X_SOURCES})
  target_link_libraries(${name} PRIVATE ${X_LIBS} GTest::gtest GTest::gtest_main)
  set(discovery DISCOVERY_TIMEOUT 60)
  set(extra "")
  if(XU_TSAN)
    if(NOT X_THREADS)
      return()
    endif()
    add_dependencies(xu_thread_tests ${name})
    set(discovery TEST_FILTER "${X_THREADS}" DISCOVERY_TIMEOUT 120)
    set(extra " LABELS threads")
  endif()
  gtest_discover_tests(${name} ${discovery} PROPERTIES TIMEOUT 300)
  # Fixtures and labels are set once the tests are known: the discovery
  # script would spread a list of fixtures over several property arguments.
  if(X_FIXTURES)
    string(PREPEND extra " FIXTURES_REQUIRED \"${X_FIXTURES}\"")
  endif()
  if(extra)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${file} "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES${extra})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()
