# Runs casegen on INPUT in a fresh OUTPUT directory and lists what it wrote.
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${PROGRAM}" INPUT_FILE "${INPUT}" WORKING_DIRECTORY "${OUTPUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "casegen failed with status ${status}")
endif()
file(GLOB written RELATIVE "${OUTPUT}" "${OUTPUT}/.*")
list(LENGTH written count)
message(STATUS "casegen wrote ${count} files into ${OUTPUT}")
