# Writes a text of the Windows ZIP with CR LF line ends:
#
#   cmake -DIN=<file> -DOUT=<file> [-DREADME=ON] -P windows_text.cmake
#
# With README, IN is the README in Markdown, and its section "On Windows"
# comes first, right after the title and the paragraph that says what
# Kestrane is: it is what a Windows operator reads first.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(README)
  string(FIND "${text}" "\n## On Windows\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "${IN} has no section \"On Windows\"")
  endif()
  math(EXPR after_heading "${start} + 1")
  string(SUBSTRING "${text}" ${after_heading} -1 from_windows)
  string(FIND "${from_windows}" "\n## " length)
  if(length LESS 0)
    set(windows "${from_windows}")
    set(rest_after "")
  else()
    math(EXPR length "${length} + 1")
    string(SUBSTRING "${from_windows}" 0 ${length} windows)
    string(SUBSTRING "${from_windows}" ${length} -1 rest_after)
  endif()
  string(SUBSTRING "${text}" 0 ${after_heading} before)
  string(FIND "${before}" "\n## " first_section)
  if(first_section LESS 0)
    message(FATAL_ERROR "${IN} has no section before \"On Windows\"")
  endif()
  math(EXPR first_section "${first_section} + 1")
  string(SUBSTRING "${before}" 0 ${first_section} head)
  string(SUBSTRING "${before}" ${first_section} -1 rest_before)
  string(STRIP "${windows}" windows)
  set(text "${head}${windows}\n\n${rest_before}${rest_after}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
