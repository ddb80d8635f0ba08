# Delay-import libraries for the system DLLs that are not KnownDLLs.
#
# Windows looks for a DLL that is not on its KnownDLLs list in the program's own
# folder first, and a static import is loaded before any code of the program runs,
# so a DLL of that name saved beside the program (a browser's Downloads folder)
# would run inside it. Every such DLL the program needs is delay-loaded instead:
# it is loaded on the first call, by then from the system folder alone
# (platform/dll_search_win32.cpp restricts the search before anything else runs).
#
# For each library named in ZENDREL_DELAY_LOADED_LIBRARIES, this writes a delay-import
# library of the same name (lib<name>.a, made with dlltool -y from the export list
# of the toolchain's own import library) into ${CMAKE_BINARY_DIR}/delay-load;
# zendrel_windows_gui_executable puts that folder first on the library path, so
# every "-l<name>" of the link, libtorrent's included, takes the delay-import
# library. A DLL that is neither a KnownDLL nor listed here would show as a static
# import, which the audit refuses (tools/pe/audit_exe.py).
#
# i686: a call through a dllimport declaration (call *__imp__Name@N) reaches an
# IAT slot that ld leaves at 0 in the delay-import table (binutils bug 14339), so
# such calls crash. Calls into these DLLs must reach the library's thunk (a plain
# declaration): libtorrent's already do; the program's own headers are included
# without dllimport (docs/windows.md), and the audit checks that every slot of
# every delay-import table points at code.
include_guard(GLOBAL)

set(ZENDREL_DELAY_LOADED_LIBRARIES bcrypt comctl32 crypt32 iphlpapi mswsock CACHE STRING
    "System libraries linked as delay-import libraries (DLLs that are not KnownDLLs)")
set(ZENDREL_DELAY_LOAD_DIR ${CMAKE_BINARY_DIR}/delay-load)

function(zendrel_make_delay_import_library name)
  set(out ${ZENDREL_DELAY_LOAD_DIR}/lib${name}.a)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${name}.a
                  OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${import_library}" OR NOT EXISTS "${import_library}")
    message(FATAL_ERROR "no import library lib${name}.a in the toolchain")
  endif()
  # Made again only when the import library or the tools change.
  file(SHA256 ${import_library} digest)
  set(source "${import_library} ${digest} ${CMAKE_NM} ${CMAKE_DLLTOOL}")
  if(EXISTS ${out} AND EXISTS ${out}.source)
    file(READ ${out}.source previous)
    if(previous STREQUAL source)
      return()
    endif()
  endif()

  # Every function the import library offers, by the name its __imp_ symbol carries
  # (i686: stdcall names with their @N, which dlltool -k drops from the imported name).
  execute_process(COMMAND ${CMAKE_NM} ${import_library} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CMAKE_NM} could not read ${import_library}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ I __imp_[^\n]+" entries "${symbols}")
  set(exports)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[0-9a-f]+ I __imp_" "" export "${entry}")
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
      string(REGEX REPLACE "^_" "" export "${export}")
    endif()
    list(APPEND exports "${export}")
  endforeach()
  list(REMOVE_DUPLICATES exports)
  list(SORT exports)
  list(JOIN exports "\n" export_lines)
  file(WRITE ${ZENDREL_DELAY_LOAD_DIR}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${export_lines}\n")

  set(kill_at)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    set(kill_at -k)
  endif()
  file(REMOVE ${out})
  execute_process(COMMAND ${CMAKE_DLLTOOL} ${kill_at} -d ${ZENDREL_DELAY_LOAD_DIR}/${name}.def -D ${name}.dll
                          -y ${out}
                  WORKING_DIRECTORY ${ZENDREL_DELAY_LOAD_DIR} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT EXISTS ${out})
    message(FATAL_ERROR "dlltool could not make the delay-import library of ${name}: ${errors}")
  endif()
  file(WRITE ${out}.source "${source}")
endfunction()

file(MAKE_DIRECTORY ${ZENDREL_DELAY_LOAD_DIR})
foreach(name IN LISTS ZENDREL_DELAY_LOADED_LIBRARIES)
  zendrel_make_delay_import_library(${name})
endforeach()
