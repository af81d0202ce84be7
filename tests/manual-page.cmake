# Fails if groff warns about the manual page PAGE in any way; groff itself
# exits 0 on warnings, so what it prints is the verdict.
execute_process(COMMAND "${GROFF}" -man -ww -z "${PAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff finds fault with ${PAGE} (status ${status}):\n${out}${err}")
endif()
