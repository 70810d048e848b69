# Cross-compiling for 64-bit Windows (x86_64) with Debian's MinGW-w64
# (package g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/windows-x86_64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SELVOR_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
