# Download driver sources (platform-neutral).
set(ZENDREL_DRIVER_SOURCES
  driver/payload.cpp
  driver/startup.cpp
  driver/torrent_metadata.cpp
  driver/web_seed_peer.cpp
)
# The engine session: linked into the program and the tests that need the real engine.
set(ZENDREL_ENGINE_SOURCES driver/engine_session.cpp)
