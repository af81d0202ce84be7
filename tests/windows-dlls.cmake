# Fails unless the Windows program EXE imports Windows' own DLLs and no
# other: KERNEL32 and the C runtime, msvcrt. Each further DLL is loaded at
# every start (shell32 takes a dozen more with it under wine), and one that
# is not Windows' own would have to ship beside the program.
set(allowed KERNEL32.dll msvcrt.dll)
execute_process(COMMAND "${OBJDUMP}" -p "${EXE}" RESULT_VARIABLE status OUTPUT_VARIABLE dump
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${EXE} (status ${status}): ${err}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(imported "")
foreach(line ${lines})
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  list(APPEND imported "${name}")
endforeach()
list(SORT imported CASE INSENSITIVE)
if(NOT imported STREQUAL allowed)
  list(JOIN imported " " imported)
  list(JOIN allowed " " allowed)
  message(FATAL_ERROR "${EXE} imports ${imported}, where only ${allowed} may be")
endif()
