# Checks the Windows release zip:
#   cmake -DZIP=... -DVERSION=... -DEXE_X86_64=... -DEXE_I686=... -DSVF_X86_64=... -DSVF_I686=...
#         -DDETECT_X86_64=... -DDETECT_I686=... -DREADME=README.md -DLICENSE=LICENSE
#         -DWORK=<scratch folder> -P check_windows_release.cmake
# - it holds exactly the folder selvor-<version>-windows with x86_64/selvor.exe,
#   x86_64/selvor-svf.exe, x86_64/selvor-detect.exe, i686/selvor.exe,
#   i686/selvor-svf.exe, i686/selvor-detect.exe, README.txt and LICENSE.txt;
# - each program is the one of its build, byte for byte;
# - README.txt is the README's part on Windows and LICENSE.txt the licence,
#   each with CR LF line ends and no bare LF or CR.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/windows_readme.cmake)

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
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")
list(SORT entries)
set(expected ${name}/LICENSE.txt ${name}/README.txt ${name}/i686/selvor-detect.exe ${name}/i686/selvor-svf.exe
  ${name}/i686/selvor.exe ${name}/x86_64/selvor-detect.exe ${name}/x86_64/selvor-svf.exe ${name}/x86_64/selvor.exe)
if(NOT entries STREQUAL expected)
  list(APPEND failures "the zip holds '${entries}', expected '${expected}'")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZIP} cannot be unpacked")
endif()
set(unpacked ${WORK}/${name})

foreach(arch x86_64 i686)
  string(TOUPPER ${arch} ARCH)
  foreach(program selvor selvor-svf selvor-detect)
    if(program STREQUAL selvor)
      set(built_file ${EXE_${ARCH}})
    elseif(program STREQUAL selvor-svf)
      set(built_file ${SVF_${ARCH}})
    else()
      set(built_file ${DETECT_${ARCH}})
    endif()
    file(SHA256 ${unpacked}/${arch}/${program}.exe packed)
    file(SHA256 ${built_file} built)
    if(NOT packed STREQUAL built)
      list(APPEND failures "${arch}/${program}.exe is not the ${arch} build's ${program}.exe")
    endif()
  endforeach()
endforeach()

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

# A file of the zip holds exactly the text expected of it.
function(check_text file expected out)
  file(WRITE ${WORK}/expected.txt "${expected}")
  file(SHA256 ${WORK}/expected.txt wanted)
  file(SHA256 ${file} found)
  set(${out} "" PARENT_SCOPE)
  if(NOT found STREQUAL wanted)
    set(${out} "differs from what is expected" PARENT_SCOPE)
  endif()
endfunction()

windows_readme("${README}" "${VERSION}" expected_readme)
file(READ ${LICENSE} license)
string(REPLACE "\n" "\r\n" expected_license "${license}")
foreach(text README LICENSE)
  string(TOLOWER ${text} lower)
  check_text(${unpacked}/${text}.txt "${expected_${lower}}" problem)
  if(problem)
    list(APPEND failures "${text}.txt ${problem}")
  endif()
  check_crlf(${unpacked}/${text}.txt problem)
  if(problem)
    list(APPEND failures "${text}.txt has ${problem}")
  endif()
endforeach()
# What the README's part on Windows must hold, and what it must not: its
# file(READ) drops the CRs.
file(READ ${unpacked}/README.txt packed_readme)
foreach(needed "selvor ${VERSION} for Windows\n" "\n## Running selvor on Windows\n" "FTD2XX.dll"
    "SELVOR_DEVICE" "Apache License 2.0")
  string(FIND "${packed_readme}" "${needed}" at)
  if(at EQUAL -1)
    list(APPEND failures "README.txt lacks '${needed}'")
  endif()
endforeach()
foreach(other "## Quick start" "## Fuzzing" "## Running selvor on real hardware (Linux)")
  string(FIND "${packed_readme}" "${other}" at)
  if(NOT at EQUAL -1)
    list(APPEND failures "README.txt holds '${other}', which is not the part on Windows")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " report)
  message(FATAL_ERROR "The Windows release failed its checks:\n  ${report}")
endif()
message(STATUS "${zip_name}: ${expected}")
