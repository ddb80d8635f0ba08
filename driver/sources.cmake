# Download driver sources (platform-neutral).
set(ZENDREL_DRIVER_SOURCES
  driver/installer_launch.cpp
  driver/payload.cpp
  driver/progress.cpp
  driver/startup.cpp
  driver/torrent_metadata.cpp
  driver/web_seed_peer.cpp
  driver/web_seed_policy.cpp
)
# The engine session: linked into the program and the tests that need the real engine.
set(ZENDREL_ENGINE_SOURCES driver/engine_session.cpp)
