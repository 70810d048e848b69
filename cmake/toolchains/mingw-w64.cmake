# What both MinGW-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR
# and SELVOR_MINGW_TRIPLE first. The POSIX thread-model compilers give the
# whole C++ thread library; the project links the runtimes into every program
# statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_CXX_COMPILER ${SELVOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SELVOR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW-w64 tree only; programs that the
# build runs are the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${SELVOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
