# 32-bit Windows (PE32) with MinGW-w64, posix threads: the shipped form. Use with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake ...
set(ZENDREL_MINGW_TRIPLE i686-w64-mingw32)
set(ZENDREL_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
