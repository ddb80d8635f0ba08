# Link settings of the shipped Windows program, for the MinGW-w64 toolchains:
#
#   include(cmake/windows-executable.cmake)
#   add_executable(downloader WIN32 ...)
#   zendrel_windows_gui_executable(downloader)
#
# Fully static (no MinGW DLL beside the program: only system DLLs are imported),
# graphical subsystem, relocatable, DEP-compatible and terminal-server aware.
# Its static imports are KnownDLLs only: the other system DLLs are delay-loaded
# (cmake/windows-delay-load.cmake), and the DLL search is restricted before
# anything else runs (platform/dll_search_win32.cpp, which every such executable
# links, with the load-configuration directory that tools/pe/load_config.py
# points at after linking).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/windows-delay-load.cmake)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The lowest Windows the program can start on is Vista (6.0): libtorrent is built
# for _WIN32_WINNT 0x0600 and imports bcrypt.dll and other Vista functions, so
# the header claims no less (see docs/windows.md).
set(ZENDREL_WINDOWS_SUBSYSTEM_VERSION 6.0 CACHE STRING
    "Subsystem version written into the PE header of the Windows program")

function(zendrel_windows_gui_executable target)
  string(REPLACE "." ";" version "${ZENDREL_WINDOWS_SUBSYSTEM_VERSION}")
  list(GET version 0 major)
  list(GET version 1 minor)
  # Release builds ship without the COFF symbol table and the DWARF sections that
  # the static run-time libraries bring along (about 4 MB).
  set(options
    -static -static-libgcc -static-libstdc++ -mwindows
    $<$<CONFIG:Release,MinSizeRel>:-s>
    -Wl,--dynamicbase,--nxcompat,--tsaware
    -Wl,--major-subsystem-version,${major},--minor-subsystem-version,${minor})
  # A link map with a cross reference table beside the program: which objects, ours
  # and libtorrent's, call the stack-protector and checked functions (the audit
  # reads it: tools/pe/audit_exe.py --link-map); the shipped file has no symbols.
  list(APPEND options "-Wl,-Map=$<TARGET_FILE:${target}>.map,--cref")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    # ld leaves it off for PE32, but a toolchain default must not decide this.
    list(APPEND options -Wl,--disable-large-address-aware)
    # NO_SEH: no exception handler in this image may be called. The 32-bit code
    # registers none (GCC unwinds with DWARF tables, and nothing writes the handler
    # list at fs:0), and ld cannot write the SafeSEH table that would name the valid
    # ones, so a handler record overwritten on the stack can point nowhere in the
    # image (docs/windows.md).
    list(APPEND options -Wl,--no-seh)
  endif()
  # First on the library path: "-lbcrypt" and the like take the delay-import libraries.
  list(PREPEND options -L${ZENDREL_DELAY_LOAD_DIR})
  target_link_options(${target} PRIVATE ${options})
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/dll_search_win32.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/pe/load_config.py $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
