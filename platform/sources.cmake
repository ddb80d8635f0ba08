# Platform bindings: one folder per platform, chosen by the build.
set(ZENDREL_PLATFORM_SOURCES_posix
  platform/posix/folder_check.cpp
  platform/posix/payload_trailer.cpp
  platform/posix/process.cpp
  platform/posix/resources.cpp
  platform/posix/text.cpp
)
set(ZENDREL_ENTRY_SOURCES_posix platform/posix/entry.cpp)
set(ZENDREL_PLATFORM_SOURCES_win32
  platform/win32/folder_check.cpp
  platform/win32/process.cpp
  platform/win32/resources.cpp
  platform/win32/text.cpp
)
set(ZENDREL_ENTRY_SOURCES_win32 platform/win32/entry.cpp)
# The clock is linked apart from the logic so that tests can put their own in its place.
set(ZENDREL_CLOCK_SOURCES platform/clock.cpp)
