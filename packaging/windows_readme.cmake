# windows_readme(README VERSION OUT): the README.txt of the Windows release,
# in OUT: a heading that names the two folders and the licence, then the
# README's part on Windows (from its "## Running selvor on Windows" up to the
# next part), every line ended with CR LF.
function(windows_readme readme version out)
  file(READ ${readme} text)
  set(heading "## Running selvor on Windows\n")
  string(FIND "${text}" "${heading}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${readme} has no part '## Running selvor on Windows'")
  endif()
  string(SUBSTRING "${text}" ${start} -1 part)
  string(LENGTH "${heading}" heading_length)
  string(SUBSTRING "${part}" ${heading_length} -1 rest)
  string(FIND "${rest}" "\n## " next)
  if(NOT next EQUAL -1)
    math(EXPR end "${heading_length} + ${next} + 1")
    string(SUBSTRING "${part}" 0 ${end} part)
  endif()
  string(CONCAT result
    "selvor ${version} for Windows\n"
    "\n"
    "x86_64\\selvor.exe is for 64-bit Windows, i686\\selvor.exe for 32-bit\n"
    "Windows. selvor is licensed under the Apache License 2.0: see LICENSE.txt.\n"
    "\n"
    "${part}")
  string(REPLACE "\r\n" "\n" result "${result}")
  string(REPLACE "\n" "\r\n" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
