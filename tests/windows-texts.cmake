# The Windows zip's texts, made as the Windows build makes them (SCRIPT) into
# DIR: each with CR LF line breaks alone; the manual page PAGE in the
# Windows build's words, with none of a POSIX system's, while the page of
# the other builds keeps its own; the README naming the folder that the zip
# of VERSION unpacks into. Fails with every fault found.
set(faults "")
function(fault text)
  set(faults "${faults}\n  ${text}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${DIR}")
foreach(text casegen.txt:PAGE README.txt:README LICENSE.txt:LICENSE sizes.txt:SIZES)
  string(REPLACE ":" ";" text "${text}")
  list(GET text 0 name)
  list(GET text 1 variable)
  set(render "")
  if(name STREQUAL "casegen.txt")
    set(render "-DGROFF=${GROFF}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${render} "-DINPUT=${${variable}}"
                          "-DOUTPUT=${DIR}/${name}" -P "${SCRIPT}"
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} could not be made from ${${variable}}:\n${error}")
  endif()
  # In hexadecimal, a byte to a word: file(READ) drops carriage returns
  # from text.
  file(READ "${DIR}/${name}" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  string(REPLACE "0d 0a " "" bare "${bytes}")
  string(FIND "${bare}" "0a " at)
  if(NOT at LESS 0)
    fault("${name} has a line break that is not CR LF")
  endif()
  if(NOT bytes MATCHES "0d 0a $")
    fault("${name} does not end with CR LF")
  endif()
endforeach()

file(READ "${DIR}/casegen.txt" manual)
foreach(posix "SIG[A-Z]+" "POSIX" "sticky" "symbolic link" "lease" "nohup" "kill -"
              "[\n] *[$] " "(^|[^A-Za-z])cat " "echo [$][?]" "[a-z][(]1[)]" "/dev/"
              "man casegen" "[ (]dd[ (]" "cmp" "signal" "regular file" "affinity mask"
              "file-size limit" "CASEGEN[(]1[)]" "User Commands" "Operation not permitted"
              "FIFO" "mode and")
  if(manual MATCHES "${posix}")
    fault("casegen.txt has '${CMAKE_MATCH_0}', a POSIX system's word")
  endif()
endforeach()
foreach(windows "%ERRORLEVEL%" "[$]LASTEXITCODE" "3221225786" "0xC000013A" "C:\\\\problems>"
                "PS C:\\\\problems")
  if(NOT manual MATCHES "${windows}")
    fault("casegen.txt lacks '${windows}'")
  endif()
endforeach()
# The others' page, as groff renders it, keeps its shell and its signals.
execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${PAGE}"
                OUTPUT_VARIABLE page ERROR_QUIET)
foreach(posix "SIGINT" "[$] echo 1 3 3 3 [|] casegen" "echo [$][?]")
  if(NOT page MATCHES "${posix}")
    fault("the manual page lacks '${posix}'")
  endif()
endforeach()
if(page MATCHES "%ERRORLEVEL%")
  fault("the manual page has the Windows build's words")
endif()

file(READ "${DIR}/README.txt" readme)
foreach(words "casegen-${VERSION}-windows-i686" "cd /d " "sizes.txt" "LICENSE.txt"
              "--names=%d.in,%d.ans sizes.txt" "--names=%%d.in,%%d.ans sizes.txt")
  string(FIND "${readme}" "${words}" at)
  if(at LESS 0)
    fault("README.txt lacks '${words}'")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "the Windows zip's texts:${faults}")
endif()
