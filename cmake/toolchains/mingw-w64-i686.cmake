# Cross-compiling for 32-bit Windows (i686) with Debian's MinGW-w64
# (package g++-mingw-w64-i686-posix):
#   cmake -S . -B build/windows-i686 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SELVOR_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
