# Runs a cross build's unit tests under its emulator: the command is the
# words after this script's name, unless VERDICT names a file that exists,
# whose words say why the emulator cannot run them (then the test is
# skipped with them).
if(VERDICT AND EXISTS "${VERDICT}")
  file(READ "${VERDICT}" why)
  string(STRIP "${why}" why)
  message("skipped: ${why}")
  return()
endif()
set(command "")
set(first -1)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(k RANGE ${last})
  if(first GREATER_EQUAL 0 AND k GREATER_EQUAL first)
    list(APPEND command "${CMAKE_ARGV${k}}")
  elseif(CMAKE_ARGV${k} STREQUAL "-P")
    math(EXPR first "${k} + 2")
  endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the unit tests ended with ${status}")
endif()
