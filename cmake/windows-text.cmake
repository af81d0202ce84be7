# Writes the text file INPUT, or the manual page INPUT rendered as plain text
# by GROFF when that is given, to OUTPUT with CR LF line breaks.
if(GROFF)
  # Plain ASCII, without the overstrikes and escape sequences of bold and
  # underline, in a fixed locale, so that every build gives the same text.
  # ASCII has no middle dot: the product's dot becomes a star. Any warning
  # (a glyph that ASCII lacks, which groff would drop) fails the build. The
  # page's own register `windows` gives the words of the Windows build: cmd
  # and PowerShell examples, its exit statuses.
  file(READ "${INPUT}" page)
  file(WRITE "${OUTPUT}.roff" ".char \\[md] *\n${page}")
  set(ENV{LC_ALL} C)
  execute_process(COMMAND "${GROFF}" -man -ww -rwindows=1 -Tascii -P-cbou
                  INPUT_FILE "${OUTPUT}.roff"
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
  file(REMOVE "${OUTPUT}.roff")
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff could not render ${INPUT} as plain text (status ${status}):\n${warnings}")
  endif()
  # groff heads and foots the text as a section of a Unix manual,
  # CASEGEN(1) in User Commands: a text of its own names the program. The
  # names keep their width, so that the lines stay aligned.
  string(REGEX REPLACE "^CASEGEN\\(1\\)( +)User Commands( +)CASEGEN\\(1\\)"
         "casegen   \\1   Manual    \\2   casegen" text "${text}")
  string(REGEX REPLACE "CASEGEN\\(1\\)(\n*)$" "   casegen\\1" text "${text}")
else()
  file(READ "${INPUT}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
