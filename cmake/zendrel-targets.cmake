# The downloader and its tools. Layers, each using only those below it:
#   app/        the entry point and the start-up sequence (the program's own sources)
#   shell/      the front end of this platform, and the progress logic they share
#   driver/     the download logic        reporting/  the usage reports
#   platform/   the platform seam
#   wire/       the report format, which the collector shares
# The platform-neutral logic is one library. Each seam that tests replace (the
# engine binding, the clock, the error box, the window operations, the report
# sockets and services, the user store, the statistics schedule) is an object
# library of its own: a program links either it or a test's fake, never both.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The report format at the bottom, shared with the collector and the test bed.
add_subdirectory(${PROJECT_SOURCE_DIR}/wire ${CMAKE_BINARY_DIR}/wire)

foreach(part app driver reporting shell platform)
  include(${PROJECT_SOURCE_DIR}/${part}/sources.cmake)
endforeach()

add_library(zendrel_logic STATIC
  ${ZENDREL_SHELL_SOURCES} ${ZENDREL_DRIVER_SOURCES} ${ZENDREL_REPORTING_SOURCES} ${ZENDREL_PLATFORM_SOURCES})
target_include_directories(zendrel_logic PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zendrel_logic PUBLIC zendrel_wire zendrel_libtorrent)
if(WIN32)
  target_link_libraries(zendrel_logic PUBLIC comctl32 shell32 ole32 gdi32 user32)
  # comctl32 is delay-loaded: its functions are declared without dllimport, so that
  # calls reach the delay-load thunks (on i686 a dllimport call would not,
  # cmake/windows-delay-load.cmake).
  target_compile_definitions(zendrel_logic PUBLIC WINCOMMCTRLAPI=)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(zendrel_logic PUBLIC Threads::Threads)
endif()

# The front end of this platform: the terminal, or the Windows dialog.
add_library(zendrel_front_end STATIC ${ZENDREL_FRONT_END_SOURCES})
target_link_libraries(zendrel_front_end PUBLIC zendrel_logic)

foreach(seam engine clock error_box window_ops report_sockets report_services user_store statistics_schedule)
  string(TOUPPER ${seam} SEAM)
  add_library(zendrel_${seam} OBJECT ${ZENDREL_${SEAM}_SOURCES})
  target_link_libraries(zendrel_${seam} PUBLIC zendrel_logic)
endforeach()
target_link_libraries(zendrel_window_ops PUBLIC zendrel_front_end)
if(WIN32)
  target_link_libraries(zendrel_report_sockets PUBLIC ws2_32)
  target_link_libraries(zendrel_report_services PUBLIC advapi32)
  target_link_libraries(zendrel_user_store PUBLIC advapi32)
endif()

# Every real seam, for the program and for tests that run the real thing.
set(ZENDREL_REAL_SEAMS zendrel_engine zendrel_clock zendrel_error_box zendrel_window_ops zendrel_report_sockets
    zendrel_report_services zendrel_user_store zendrel_statistics_schedule)

add_executable(ZendrelDownloader WIN32 ${ZENDREL_APP_SOURCES})
target_link_libraries(ZendrelDownloader PRIVATE ${ZENDREL_REAL_SEAMS} zendrel_front_end zendrel_logic)
if(WIN32)
  zendrel_add_windows_resources(ZendrelDownloader)
  zendrel_windows_gui_executable(ZendrelDownloader)
endif()

# The collector, a server of its own; the maker's tools; and the test bed the tests
# and benches build their swarms, links and loads with.
add_subdirectory(${PROJECT_SOURCE_DIR}/collector ${CMAKE_BINARY_DIR}/collector)
foreach(tool pe pack)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/${tool} ${CMAKE_BINARY_DIR}/tools/${tool})
endforeach()
add_subdirectory(${PROJECT_SOURCE_DIR}/testbed ${CMAKE_BINARY_DIR}/testbed)
