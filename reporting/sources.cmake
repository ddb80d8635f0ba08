# Usage reporting sources: platform-neutral, then per platform.
set(ZENDREL_REPORTING_SOURCES
  reporting/report_stubs.cpp
)
set(ZENDREL_REPORTING_SOURCES_posix)
set(ZENDREL_REPORTING_SOURCES_win32)
