# Shared part of the MinGW-w64 cross toolchains. The per-architecture files set
# ZENDREL_MINGW_TRIPLE and include this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ZENDREL_MINGW_PROCESSOR})

# The posix thread model: std::thread and std::mutex, which libtorrent needs,
# only exist there (the win32 flavour of GCC 12 lacks them).
set(CMAKE_C_COMPILER ${ZENDREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENDREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENDREL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZENDREL_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZENDREL_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Hardening of every Windows translation unit, the program's, its tests' and the
# libtorrent build's (scripts/windows/build-libtorrent uses this file, and its text
# is part of that cache's key): stack canaries in every function with an array or
# an address-taken local, and MinGW-w64's checked copies of the string and stdio
# functions where the compiler knows the size of the destination (level 2 needs
# optimization: Release builds). Both call into libssp, which GCC links by itself
# when it links with -fstack-protector-strong; the programs link fully static, so
# its static archive. CMake passes these flags to the link as well.
set(ZENDREL_WINDOWS_HARDENING_FLAGS "-fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_C_FLAGS_INIT "${ZENDREL_WINDOWS_HARDENING_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZENDREL_WINDOWS_HARDENING_FLAGS}")

# Libraries and headers come only from the MinGW tree and from private prefixes
# (the libtorrent cache, the unpacked Boost headers), never from the host's
# /usr/include; programs (cmake, python, windres) are the host's own.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZENDREL_MINGW_TRIPLE} ${ZENDREL_EXTRA_FIND_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Carried into try_compile projects so that checks see the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZENDREL_EXTRA_FIND_ROOTS)

