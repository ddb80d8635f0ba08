# The downloader and its tools. Platform-neutral logic goes into zendrel_logic with
# the platform bindings of this build; the engine session stays apart so that tests
# can run the logic over a scripted engine.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

set(ZENDREL_LOGIC_SOURCES
  driver/payload.cpp
  driver/startup.cpp
  driver/torrent_metadata.cpp
  driver/web_seed_peer.cpp
  reporting/report_stubs.cpp
  shell/folder_chooser_text.cpp
)
set(ZENDREL_BINDING_SOURCES_posix
  platform/posix/payload_trailer.cpp
  platform/posix/process.cpp
  platform/posix/resources.cpp
  platform/posix/text.cpp
  shell/folder_chooser_posix.cpp
  shell/progress_window_posix.cpp
)
set(ZENDREL_ENTRY_SOURCES_posix platform/posix/entry.cpp)

add_library(zendrel_logic STATIC ${ZENDREL_LOGIC_SOURCES} ${ZENDREL_BINDING_SOURCES_${ZENDREL_PLATFORM}})
target_include_directories(zendrel_logic PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(zendrel_logic PUBLIC zendrel_libtorrent)

# An object library: its objects go straight into each executable, which resolves
# the calls between the engine binding and the logic in both directions.
add_library(zendrel_engine OBJECT driver/engine_session.cpp)
target_link_libraries(zendrel_engine PUBLIC zendrel_logic)

add_executable(ZendrelDownloader ${ZENDREL_ENTRY_SOURCES_${ZENDREL_PLATFORM}})
target_link_libraries(ZendrelDownloader PRIVATE zendrel_engine zendrel_logic)

if(NOT WIN32)
  add_executable(zendrel-pack tools/pack/pack_main.cpp tools/pack/payload_file.cpp)
  target_link_libraries(zendrel-pack PRIVATE zendrel_logic)

  add_executable(zendrel-seeder tools/seeder/seeder_main.cpp tools/seeder/dataset.cpp)
  target_include_directories(zendrel-seeder PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zendrel-seeder PRIVATE zendrel_libtorrent)
endif()
