# Builds one manual page from its scdoc source, and its gzipped copy, which
# is the one installed (Debian keeps manual pages compressed, at -9, without
# a name or time stamp in the gzip header):
#   cmake -DSCDOC=... -DSOURCE=page.1.scd -DPAGE=page.1 -P build_page.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE} RESULT_VARIABLE status
  ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE})
  message(FATAL_ERROR "scdoc could not build ${PAGE} from ${SOURCE}: ${error}")
endif()
execute_process(COMMAND gzip -9 -n -c ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE}.gz)
  message(FATAL_ERROR "gzip could not compress ${PAGE}")
endif()
