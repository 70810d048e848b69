# Runs selvor, linked with a D2XX library through SELVOR_FTD2XX_LIBRARY, on an
# example and checks that it plays to Success on the library's adapter.
execute_process(COMMAND ${SELVOR} ${EXAMPLE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^Library Version 3\\.02\\.16\n.*\\.\nSuccess\n$" OR NOT err STREQUAL "")
  message(FATAL_ERROR "selvor on ${LIBRARY}: exit ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
