# Makes the Windows release, selvor-<version>-windows.zip, from the two
# Windows builds:
#   cmake -DVERSION=... -DEXE_X86_64=... -DEXE_I686=... -DSVF_X86_64=... -DSVF_I686=...
#         -DDETECT_X86_64=... -DDETECT_I686=... -DREADME=README.md -DLICENSE=LICENSE
#         -DOUTPUT=.../selvor-<version>-windows.zip -P windows_release.cmake
# The zip holds one folder, selvor-<version>-windows, with x86_64/selvor.exe,
# x86_64/selvor-svf.exe and x86_64/selvor-detect.exe (64-bit Windows),
# i686/selvor.exe, i686/selvor-svf.exe and i686/selvor-detect.exe (32-bit
# Windows), README.txt (the README's part on Windows) and LICENSE.txt, both
# text files with CR LF line ends.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/windows_readme.cmake)

get_filename_component(output_dir ${OUTPUT} DIRECTORY)
set(name selvor-${VERSION}-windows)
set(stage ${output_dir}/${name}-stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${name}/x86_64 ${stage}/${name}/i686)
file(COPY_FILE ${EXE_X86_64} ${stage}/${name}/x86_64/selvor.exe)
file(COPY_FILE ${EXE_I686} ${stage}/${name}/i686/selvor.exe)
file(COPY_FILE ${SVF_X86_64} ${stage}/${name}/x86_64/selvor-svf.exe)
file(COPY_FILE ${SVF_I686} ${stage}/${name}/i686/selvor-svf.exe)
file(COPY_FILE ${DETECT_X86_64} ${stage}/${name}/x86_64/selvor-detect.exe)
file(COPY_FILE ${DETECT_I686} ${stage}/${name}/i686/selvor-detect.exe)

windows_readme("${README}" "${VERSION}" readme_text)
file(WRITE ${stage}/${name}/README.txt "${readme_text}")
file(READ ${LICENSE} license_text)
string(REPLACE "\n" "\r\n" license_text "${license_text}")
file(WRITE ${stage}/${name}/LICENSE.txt "${license_text}")

file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip ${name}
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write ${OUTPUT}")
endif()
file(REMOVE_RECURSE ${stage})
