# The download logic, platform-neutral.
set(ZENDREL_DRIVER_SOURCES
  driver/installer_path.cpp
  driver/payload.cpp
  driver/save_folder.cpp
  driver/stalled_peers.cpp
  driver/torrent_metadata.cpp
  driver/web_seed_policy.cpp
)
# Seams that tests replace: the engine binding, and when statistics reports go out.
set(ZENDREL_ENGINE_SOURCES driver/engine.cpp driver/stalled_peer_plugin.cpp)
set(ZENDREL_STATISTICS_SCHEDULE_SOURCES driver/statistics_schedule.cpp)
