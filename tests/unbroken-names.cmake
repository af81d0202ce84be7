# Fails where a name that a reader copies is broken across two lines of the
# manual page PAGE as GROFF renders it: as man shows it at 80 and 100
# columns, and as the Windows zip's casegen.txt (its own width, 80 and 100).
# A word is broken only after a hyphen, its own or hyphenation's, so each
# line that ends in one is looked at, with the first word of the next: a
# break inside an option, a variable, a pattern or a path, or one that
# splits a name the page gives (its options, its variables, casegen
# itself), is a fault.
# Empty lines stay in the list of lines, so that their numbers are right.
cmake_policy(SET CMP0007 NEW)
file(READ "${PAGE}" source)
string(REGEX MATCHALL "\\\\-\\\\-[a-z][a-z\\\\-]*" options "${source}")
string(REPLACE "\\-" "-" options "${options}")
string(REGEX MATCHALL "CASEGEN_[A-Z_]+" variables "${source}")
set(known casegen ${options} ${variables})
list(REMOVE_DUPLICATES known)

# A name holds what prose does not: an underscore, a percent sign, a slash,
# an equals sign, a backslash, a dot within it, or a capital letter after
# its first; or it is an option.
set(name_like "([_%/=\\\\]|[^.][.][^.]|.[A-Z]|^-)")
# Hyphenation's hyphen, as -Tutf8 shows it (U+2010), or a plain one.
string(ASCII 226 128 144 hyphenation)
set(hyphen "(-|${hyphenation})")

set(faults "")
function(look_at text where)
  # The lines as a list: a semicolon in the text would split one, and a
  # bracket would hold the lines after it in one.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(LENGTH lines count)
  math(EXPR last "${count} - 2")
  if(last LESS 0)
    return()
  endif()
  foreach(i RANGE ${last})
    list(GET lines ${i} line)
    if(NOT line MATCHES "([^ ]+)${hyphen}$")
      continue()
    endif()
    string(REGEX REPLACE "${hyphen}$" "" head "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^[('\"]+" "" head "${head}")
    if(head MATCHES "^-*$")
      continue()
    endif()
    math(EXPR next "${i} + 1")
    list(GET lines ${next} tail)
    string(STRIP "${tail}" tail)
    string(REGEX REPLACE " .*" "" tail "${tail}")
    set(broken "")
    if(head MATCHES "${name_like}")
      set(broken "${head}-")
    else()
      foreach(name ${known})
        foreach(joined "${head}${tail}" "${head}-${tail}")
          string(FIND "${joined}" "${name}" at)
          string(LENGTH "${head}" split)
          string(LENGTH "${name}" length)
          math(EXPR end "${at} + ${length}")
          if(at GREATER_EQUAL 0 AND at LESS split AND end GREATER split)
            set(broken "${name}")
          endif()
        endforeach()
      endforeach()
    endif()
    if(broken)
      math(EXPR number "${i} + 1")
      set(faults "${faults}\n  ${where}, line ${number}: '${broken}' broken before '${tail}'")
    endif()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

set(ENV{LC_ALL} C)
foreach(width 80 100)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -P-cbou -rLL=${width}n "${PAGE}"
                  OUTPUT_VARIABLE text ERROR_QUIET)
  look_at("${text}" "the manual page at ${width} columns")
endforeach()
# casegen.txt as cmake/windows-text.cmake makes it, which needs the dot.
file(MAKE_DIRECTORY "${DIR}")
file(WRITE "${DIR}/casegen.roff" ".char \\[md] *\n${source}")
foreach(width "" 80 100)
  set(length "")
  set(where "casegen.txt")
  if(width)
    set(length -rLL=${width}n)
    set(where "casegen.txt at ${width} columns")
  endif()
  execute_process(COMMAND "${GROFF}" -man -rwindows=1 -Tascii -P-cbou ${length} "${DIR}/casegen.roff"
                  OUTPUT_VARIABLE text ERROR_QUIET)
  look_at("${text}" "${where}")
endforeach()
if(faults)
  message(FATAL_ERROR "names broken across lines:${faults}")
endif()
