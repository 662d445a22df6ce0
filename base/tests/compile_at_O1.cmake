# Compiles each of SOURCES with COMPILER at -O1 (cmake -P): the base
# library must build at any optimisation level a user's CXXFLAGS asks for.
separate_arguments(includes UNIX_COMMAND "${INCLUDES}")
foreach(source IN LISTS SOURCES)
  execute_process(COMMAND ${COMPILER} -std=c++20 -O1 -Wall -Wextra -Werror ${includes}
                          -c ${source} -o ${OUT}/o1.o
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${source} does not build at -O1:\n${err}")
  endif()
endforeach()
