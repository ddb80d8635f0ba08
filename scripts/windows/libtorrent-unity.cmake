# Read by libtorrent's CMake (CMAKE_PROJECT_INCLUDE) when build-libtorrent asks for
# a unity build. These sources leak names into the rest of a batch (a
# namespace-wide `using namespace aux;`, file-local macros, static helpers of the
# same name in several files) and break the files after them, so each is
# compiled on its own.
file(GLOB ed25519_sources RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} src/ed25519/*.cpp)
set_source_files_properties(
  ${ed25519_sources}
  src/natpmp.cpp
  src/puff.cpp
  src/sha1.cpp
  src/upnp.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
