# The downloader and its tools. Platform-neutral logic goes into zendrel_logic with
# the platform bindings of this build; the engine session stays apart so that tests
# can run the logic over a scripted engine.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

foreach(part driver reporting shell platform)
  include(${PROJECT_SOURCE_DIR}/${part}/sources.cmake)
endforeach()
set(P ${ZENDREL_PLATFORM})

add_library(zendrel_logic STATIC
  ${ZENDREL_DRIVER_SOURCES}
  ${ZENDREL_REPORTING_SOURCES} ${ZENDREL_REPORTING_SOURCES_${P}}
  ${ZENDREL_SHELL_SOURCES} ${ZENDREL_SHELL_SOURCES_${P}}
  ${ZENDREL_PLATFORM_SOURCES_${P}})
target_include_directories(zendrel_logic PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zendrel_logic PUBLIC zendrel_libtorrent)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(zendrel_logic PUBLIC Threads::Threads)
endif()

# An object library: its objects go straight into each executable, which resolves
# the calls between the engine binding and the logic in both directions.
add_library(zendrel_engine OBJECT ${ZENDREL_ENGINE_SOURCES})
target_link_libraries(zendrel_engine PUBLIC zendrel_logic)

add_library(zendrel_clock STATIC ${ZENDREL_CLOCK_SOURCES})
target_include_directories(zendrel_clock PUBLIC ${PROJECT_SOURCE_DIR})

add_executable(ZendrelDownloader WIN32 ${ZENDREL_ENTRY_SOURCES_${P}})
target_link_libraries(ZendrelDownloader PRIVATE zendrel_engine zendrel_logic zendrel_clock)
if(WIN32)
  target_link_libraries(zendrel_logic PUBLIC comctl32 shell32 ole32 gdi32 user32)
  zendrel_add_windows_resources(ZendrelDownloader)
  zendrel_windows_gui_executable(ZendrelDownloader)
endif()

if(NOT WIN32)
  add_executable(zendrel-pack tools/pack/pack_main.cpp tools/pack/payload_file.cpp tools/pack/code_page.cpp)
  target_link_libraries(zendrel-pack PRIVATE zendrel_logic zendrel_pe)

  add_executable(zendrel-seeder tools/seeder/seeder_main.cpp tools/seeder/dataset.cpp)
  target_include_directories(zendrel-seeder PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zendrel-seeder PRIVATE zendrel_libtorrent)
endif()

# Further tools, each in its own folder with its own CMakeLists.txt.
foreach(tool pe collector)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/${tool}/CMakeLists.txt)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tools/${tool} ${CMAKE_BINARY_DIR}/tools/${tool})
  endif()
endforeach()
