# What Windows sees of one Windows build, read from the PE headers:
# - both files are of the build's format (FORMAT: pei-x86-64 or pei-i386);
# - the simulated FTD2XX.dll exports exactly the twelve names that selvor.exe
#   looks up, undecorated (no stdcall @N) on 32-bit Windows too;
# - selvor.exe, selvor-detect.exe, the DLL and the release's other programs
#   (OTHER_EXES, separated by |) import only DLLs that every Windows has: the
#   C and C++ runtimes are inside them, and no program imports FTD2XX.dll, so
#   that each starts on a machine without FTDI's driver.
# cmake -DOBJDUMP=... -DFORMAT=... -DSELVOR_EXE=... -DDETECT_EXE=... -DSIM_DLL=... -DOTHER_EXES=...
#       -P check_binaries.cmake
cmake_minimum_required(VERSION 3.20)

set(expected_exports
  FT_Close FT_CreateDeviceInfoList FT_GetDeviceInfoList FT_GetLatencyTimer FT_GetLibraryVersion FT_OpenEx
  FT_Read FT_SetBitMode FT_SetLatencyTimer FT_SetTimeouts FT_Write host_sleep_ms)
set(system_dlls KERNEL32.dll msvcrt.dll)

set(failures "")

function(read_headers file out_var)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE headers RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed: ${error}")
  endif()
  set(${out_var} "${headers}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" other_exes "${OTHER_EXES}")
foreach(file ${SELVOR_EXE} ${DETECT_EXE} ${SIM_DLL} ${other_exes})
  read_headers(${file} headers)
  get_filename_component(name ${file} NAME)
  if(NOT headers MATCHES "file format ${FORMAT}\n")
    string(REGEX MATCH "file format [^\n]*" found "${headers}")
    list(APPEND failures "${name}: expected file format ${FORMAT}, found '${found}'")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${headers}")
  foreach(import ${imports})
    string(REPLACE "DLL Name: " "" dll "${import}")
    if(NOT dll IN_LIST system_dlls)
      list(APPEND failures "${name} imports ${dll}")
    endif()
  endforeach()
  if(file STREQUAL SIM_DLL)
    # The export name table: "\t[   4] FT_GetLibraryVersion" lines after its
    # heading, made a list of the names (a CMake list takes no brackets).
    string(REGEX MATCH "Ordinal/Name Pointer\\] Table\n((\t[^\n]+\n)*)" table "${headers}")
    string(REGEX REPLACE "\t\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" exports "${CMAKE_MATCH_1}")
    list(REMOVE_ITEM exports "")
    list(SORT exports)
    if(NOT exports STREQUAL expected_exports)
      string(REPLACE ";" " " found "${exports}")
      string(REPLACE ";" " " expected "${expected_exports}")
      list(APPEND failures "${name} exports '${found}', expected '${expected}'")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Windows build checks failed:\n  ${text}")
endif()
message(STATUS "${FORMAT}: formats, imports and the exports of FTD2XX.dll as expected")
