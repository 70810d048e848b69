# Checks the Windows release zip against the list of its contents:
#   cmake -DZIP=... -DVERSION=... -DCONTENTS=.../contents.txt -DWORK=<scratch folder>
#         -P check_windows_release.cmake
# - it holds exactly the folder selvor-<version>-windows with the files of the
#   list, and nothing else;
# - each binary file is the one it comes from, byte for byte (the programs of
#   each build, the examples);
# - each text file is its source with CR LF line ends, and no bare LF or CR;
# - README.txt is the one for Windows users: it names the version, the
#   driver, the environment and the licence, and none of the building.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/windows_contents.cmake)

set(failures "")
set(name selvor-${VERSION}-windows)
get_filename_component(zip_name ${ZIP} NAME)
if(NOT zip_name STREQUAL "${name}.zip")
  list(APPEND failures "the zip is named ${zip_name}, not ${name}.zip")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ZIP} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZIP} cannot be read as a zip")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" packed_entries "${listing}")
list(FILTER packed_entries EXCLUDE REGEX "/$")
list(SORT packed_entries)

windows_contents(${CONTENTS} entries)
set(expected "")
foreach(entry ${entries})
  windows_entry(${entry} kind path source)
  list(APPEND expected ${name}/${path})
endforeach()
list(SORT expected)
if(NOT packed_entries STREQUAL expected)
  list(APPEND failures "the zip holds '${packed_entries}', expected '${expected}'")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZIP} cannot be unpacked")
endif()
set(unpacked ${WORK}/${name})

# CR LF throughout: no LF without a CR before it, no CR without an LF after
# it, and a line end at the end. Read as hex, since file(READ) drops CRs.
function(check_crlf file out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " pairs "${hex}")
  string(REPLACE "0d 0a " "" rest "${pairs}")
  set(problem "")
  if(rest MATCHES "(^| )0a ")
    set(problem "a bare LF")
  elseif(rest MATCHES "(^| )0d ")
    set(problem "a bare CR")
  elseif(NOT pairs MATCHES "0d 0a $")
    set(problem "no line end at the end")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

foreach(entry ${entries})
  windows_entry(${entry} kind path source)
  set(packed ${unpacked}/${path})
  if(NOT EXISTS ${packed})
    continue()
  endif()
  if(kind STREQUAL binary)
    file(SHA256 ${packed} packed_hash)
    file(SHA256 ${source} source_hash)
    if(NOT packed_hash STREQUAL source_hash)
      list(APPEND failures "${path} is not ${source}")
    endif()
  else()
    windows_text(${source} expected_text)
    file(WRITE ${WORK}/expected.txt "${expected_text}")
    file(SHA256 ${WORK}/expected.txt wanted)
    file(SHA256 ${packed} found)
    if(NOT found STREQUAL wanted)
      list(APPEND failures "${path} is not ${source} with CR LF line ends")
    endif()
    check_crlf(${packed} problem)
    if(problem)
      list(APPEND failures "${path} has ${problem}")
    endif()
  endif()
endforeach()

# What the README for Windows users must hold, and what it must not.
file(READ ${unpacked}/README.txt packed_readme)
foreach(needed "selvor ${VERSION} for Windows\n" "FTD2XX.dll" "D2XX driver" "SELVOR_DEVICE" "EXIT STATUS"
    "Apache License 2.0")
  string(FIND "${packed_readme}" "${needed}" at)
  if(at EQUAL -1)
    list(APPEND failures "README.txt lacks '${needed}'")
  endif()
endforeach()
foreach(other "MinGW" "cmake" "scripts/" "@")
  string(FIND "${packed_readme}" "${other}" at)
  if(NOT at EQUAL -1)
    list(APPEND failures "README.txt holds '${other}', which is not for a Windows user")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " report)
  message(FATAL_ERROR "The Windows release failed its checks:\n  ${report}")
endif()
message(STATUS "${zip_name}: ${expected}")
