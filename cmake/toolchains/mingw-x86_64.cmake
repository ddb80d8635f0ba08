# 64-bit Windows (PE32+) with MinGW-w64, posix threads. Use with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake ...
set(ZENDREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(ZENDREL_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
