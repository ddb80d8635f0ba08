# Usage reporting, platform-neutral.
set(ZENDREL_REPORTING_SOURCES
  reporting/locale_lcid.cpp
  reporting/machine_id.cpp
  reporting/outcome_report.cpp
  reporting/registry.cpp
  reporting/report_delivery.cpp
  reporting/report_frame.cpp
  reporting/statistics_report.cpp
  reporting/torrent_snapshot.cpp
)
# Seams, one file per platform beside each header.
set(ZENDREL_REPORT_SOCKETS_SOURCES reporting/report_sockets_${ZENDREL_PLATFORM}.cpp)
set(ZENDREL_REPORT_SERVICES_SOURCES reporting/report_services_${ZENDREL_PLATFORM}.cpp)
set(ZENDREL_USER_STORE_SOURCES reporting/registry_store_${ZENDREL_PLATFORM}.cpp)
