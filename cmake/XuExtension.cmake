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

# xu_add_gtest(NAME SOURCES ... [LIBS ...] [FIXTURES ...]): a GoogleTest binary
# registered with CTest; FIXTURES names CTest fixtures its tests need (for
# example the test peers' "nginx").
function(xu_add_gtest name)
  cmake_parse_arguments(X "" "" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${X_SOURCES})
  target_link_libraries(${name} PRIVATE ${X_LIBS} GTest::gtest GTest::gtest_main)
  if(X_FIXTURES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED "${X_FIXTURES}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
