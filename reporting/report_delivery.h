// Delivery of report frames to the report servers: the first endpoint that
// answers "." takes the report; the others are tried once each, in table order.
#pragma once
#include <cstdint>
#include <vector>

#include "reporting/report_services.h"
#include "reporting/report_sockets.h"
#include "wire/report_frame_layout.h"

// Builds the frame on the calling thread (the payload is copied before it returns),
// then delivers it on a thread of its own, or on the calling thread when wait is set.
void SendReport(ReportKind kind, bool wait, const void* payload, std::uint32_t payloadLength);

struct ReportServer {
  const char* host;
  std::uint32_t port;  // the low 16 bits
};
// Primary:80, secondary:80, primary:443, primary:7454; the hosts are build settings.
extern ReportServer reportServers[4];

struct ReportEndpoint {
  std::uint8_t address[4];  // IPv4, network byte order
  std::uint16_t port;       // network byte order
};
// Every address of every server entry, resolved once per process by the first
// delivery that finds any. Never freed: a delivery thread still running at exit
// may read it.
extern std::vector<ReportEndpoint>& reportEndpoints;

// Guards the test-and-fill of reportEndpoints; made by the first SendReport.
extern ReportMutex* reportLock;

// How host names become addresses; tests put a resolver of their own here.
extern std::vector<IPv4Address> (*reportResolver)(const char* host);

// How long a report connection waits for a send or for the acknowledgement.
constexpr std::uint32_t kReportTimeoutMilliseconds = 15000;

// Takes the frame (allocated with new) and releases it however delivery ends.
void DeliverReport(std::vector<std::uint8_t>* frame);
