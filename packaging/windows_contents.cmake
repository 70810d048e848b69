# The list of the Windows release's contents, read by the script that makes
# the zip and by the one that checks it.
#   windows_contents(FILE OUT): OUT is the list of its lines, each
#     "KIND|PATH|SOURCE" (binary or text, the path in the zip, the file).
#   windows_entry(LINE KIND PATH SOURCE): a line taken apart.
#   windows_text(FILE OUT): the file's text with CR LF line ends.
function(windows_contents file out)
  file(STRINGS ${file} lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(windows_entry line kind path source)
  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 0 first)
  list(GET fields 1 second)
  list(GET fields 2 third)
  set(${kind} ${first} PARENT_SCOPE)
  set(${path} ${second} PARENT_SCOPE)
  set(${source} ${third} PARENT_SCOPE)
endfunction()

function(windows_text file out)
  file(READ ${file} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
