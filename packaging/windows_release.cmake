# Makes the Windows release, selvor-<version>-windows.zip, from the list of
# its contents (packaging/CMakeLists.txt writes it):
#   cmake -DVERSION=... -DCONTENTS=.../contents.txt -DOUTPUT=.../selvor-<version>-windows.zip
#         -P windows_release.cmake
# The zip holds one folder, selvor-<version>-windows, with each file of the
# list at its path: a binary file as it is, a text file with CR LF line ends.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/windows_contents.cmake)

get_filename_component(output_dir ${OUTPUT} DIRECTORY)
set(name selvor-${VERSION}-windows)
set(stage ${output_dir}/${name}-stage)
file(REMOVE_RECURSE ${stage})
windows_contents(${CONTENTS} entries)
foreach(entry ${entries})
  windows_entry(${entry} kind path source)
  get_filename_component(folder ${stage}/${name}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  if(kind STREQUAL binary)
    file(COPY_FILE ${source} ${stage}/${name}/${path})
  else()
    windows_text(${source} text)
    file(WRITE ${stage}/${name}/${path} "${text}")
  endif()
endforeach()

file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip ${name}
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write ${OUTPUT}")
endif()
file(REMOVE_RECURSE ${stage})
