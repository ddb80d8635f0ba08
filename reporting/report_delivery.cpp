#include "reporting/report_delivery.h"

#include <cstring>
#include <new>

#include "deployment_settings.h"
#include "reporting/report_delivery.h"
#include "reporting/report_frame.h"

ReportServer reportServers[4] = {
    {ZENDREL_REPORT_HOST_PRIMARY, 80},
    {ZENDREL_REPORT_HOST_SECONDARY, 80},
    {ZENDREL_REPORT_HOST_PRIMARY, 443},
    {ZENDREL_REPORT_HOST_PRIMARY, 7454},
};
std::vector<ReportEndpoint>& reportEndpoints = *new std::vector<ReportEndpoint>;
ReportMutex* reportLock;
std::vector<IPv4Address> (*reportResolver)(const char* host) = ResolveHostIPv4;

namespace {

bool reportSocketsStarted;

// The port as it lies in a socket address: high byte first in memory.
std::uint16_t ToNetworkOrder(std::uint16_t port) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
  std::uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Called with reportLock held. A name that does not resolve adds nothing.
void FillReportEndpoints() {
  for (const ReportServer& server : reportServers) {
    for (const IPv4Address& address : reportResolver(server.host)) {
      ReportEndpoint endpoint;
      for (int i = 0; i < 4; ++i) endpoint.address[i] = address.bytes[i];
      endpoint.port = ToNetworkOrder(static_cast<std::uint16_t>(server.port & 0xFFFF));
      reportEndpoints.push_back(endpoint);
    }
  }
}

// One send call may take only part of the frame (a send time-out after some of
// it went out, an interrupted call). A server must never see half a frame and
// acknowledge it, so the rest follows until every byte has gone or a call fails.
bool SendWholeFrame(ReportSocket socket, const std::vector<std::uint8_t>& frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    long n = SendSomeBytes(socket, frame.data() + sent, frame.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool DeliverToEndpoint(const ReportEndpoint& endpoint, ReportSocket socket,
                       const std::vector<std::uint8_t>& frame) {
  SetSocketTimeouts(socket, kReportTimeoutMilliseconds);
  if (!ConnectSocket(socket, endpoint.address, endpoint.port)) return false;
  if (!SendWholeFrame(socket, frame)) return false;
  std::uint8_t answer = 0;
  return ReceiveOneByte(socket, &answer) == 1 && answer == '.';
}

void DeliverReportOnThread(void* frame) { DeliverReport(static_cast<std::vector<std::uint8_t>*>(frame)); }

}  // namespace

void DeliverReport(std::vector<std::uint8_t>* frame) {
  LockReportMutex(reportLock);
  if (reportEndpoints.empty()) FillReportEndpoints();
  // The cache never changes once it holds endpoints, so the walk below needs no lock.
  std::size_t count = reportEndpoints.size();
  UnlockReportMutex(reportLock);

  for (std::size_t i = 0; i < count; ++i) {
    ReportSocket socket = OpenTcpSocket();
    if (socket == kNoSocket) break;
    bool acknowledged = DeliverToEndpoint(reportEndpoints[i], socket, *frame);
    CloseSocket(socket);
    if (acknowledged) break;
  }
  delete frame;
}

void SendReport(ReportKind kind, bool wait, const void* payload, std::uint32_t payloadLength) {
  if (!reportLock) reportLock = NewReportMutex();
  if (!reportSocketsStarted) {
    if (!StartSocketLibrary()) return;
    reportSocketsStarted = true;
  }
  auto* frame = new (std::nothrow)
      std::vector<std::uint8_t>(BuildReportFrame(static_cast<std::uint32_t>(kind), payload, payloadLength));
  if (!frame) return;
  if (wait) {
    DeliverReport(frame);
    return;
  }
  if (!StartDetachedThread(DeliverReportOnThread, frame)) delete frame;
}
