# The imported static target zendrel::libtorrent, from a folder that
# scripts/windows/build-libtorrent made for the architecture of this build:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake \
#         -DZENDREL_LIBTORRENT_WINDOWS_PREFIX=/var/cache/zendrel/libtorrent-2.0.8-x86_64-<hash> ...
#   include(cmake/windows-libtorrent.cmake)
#   target_link_libraries(app PRIVATE zendrel::libtorrent)
#
# The target carries the headers (libtorrent and Boost), the defines every
# translation unit that sees libtorrent headers must share with the library, and
# the Windows libraries that libtorrent calls into.
include_guard(GLOBAL)

set(ZENDREL_LIBTORRENT_WINDOWS_PREFIX "" CACHE PATH
    "libtorrent for Windows, as built by scripts/windows/build-libtorrent for this architecture")

function(zendrel_import_windows_libtorrent)
  set(prefix ${ZENDREL_LIBTORRENT_WINDOWS_PREFIX})
  if(NOT prefix)
    message(FATAL_ERROR "Set ZENDREL_LIBTORRENT_WINDOWS_PREFIX to the folder printed by "
                        "scripts/windows/build-libtorrent")
  endif()
  if(NOT EXISTS ${prefix}/.complete)
    message(FATAL_ERROR "${prefix} is not a complete libtorrent build (no .complete stamp)")
  endif()

  # A library of the other architecture would only fail at link time, with a
  # flood of unresolved symbols: say it plainly here.
  file(STRINGS ${prefix}/build-info.txt arch_line REGEX "^architecture ")
  string(REGEX REPLACE "^architecture ([^ ]+).*" "\\1" library_arch "${arch_line}")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
    set(build_arch x86_64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    set(build_arch i686)
  else()
    set(build_arch ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  if(NOT library_arch STREQUAL build_arch)
    message(FATAL_ERROR "${prefix} holds libtorrent for ${library_arch}, this build is for ${build_arch}")
  endif()

  file(STRINGS ${prefix}/consumer-defines.txt defines)
  file(STRINGS ${prefix}/link-libraries.txt libraries)
  # advapi32: the CryptoAPI random numbers behind libtorrent's and the program's
  # randomness; listed so that the order of system libraries never matters.
  list(APPEND libraries advapi32)

  add_library(zendrel::libtorrent STATIC IMPORTED GLOBAL)
  set_target_properties(zendrel::libtorrent PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libtorrent-rasterbar.a
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
    INTERFACE_COMPILE_DEFINITIONS "${defines}"
    INTERFACE_COMPILE_FEATURES cxx_std_17
    INTERFACE_LINK_LIBRARIES "${libraries}")
endfunction()

if(NOT TARGET zendrel::libtorrent)
  zendrel_import_windows_libtorrent()
endif()

# Compile options the library was built with that every translation unit of this
# build must share, whether or not it sees libtorrent's headers (i686: which
# definition of max_align_t wins, see build-libtorrent). Set as compiler flags,
# so that they reach every target and folder, GoogleTest's included.
if(EXISTS ${ZENDREL_LIBTORRENT_WINDOWS_PREFIX}/consumer-options.txt)
  file(STRINGS ${ZENDREL_LIBTORRENT_WINDOWS_PREFIX}/consumer-options.txt zendrel_libtorrent_options)
  foreach(option IN LISTS zendrel_libtorrent_options)
    string(APPEND CMAKE_C_FLAGS " ${option}")
    string(APPEND CMAKE_CXX_FLAGS " ${option}")
  endforeach()
endif()
