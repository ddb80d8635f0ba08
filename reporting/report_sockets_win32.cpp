/*
 * Carries report delivery over Winsock: the library is started first, then each socket is opened,
 * given its time-outs, connected, used and closed. Failures are turned into the plain results the
 * shared header promises, so callers never see Winsock's own types or codes. winsock2.h comes
 * before windows.h, which would otherwise pull in the older winsock.h and clash with it.
 */
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "reporting/report_sockets.h"

bool StartSocketLibrary() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

ReportSocket OpenTcpSocket() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  return s != INVALID_SOCKET ? static_cast<ReportSocket>(s) : kNoSocket;
}

void SetSocketTimeouts(ReportSocket socket, std::uint32_t milliseconds) {
  // Winsock takes these time-outs as a DWORD of milliseconds, not as a timeval.
  DWORD timeout = milliseconds;
  const char* value = reinterpret_cast<const char*>(&timeout);
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO, value, sizeof timeout);
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDTIMEO, value, sizeof timeout);
}

bool ConnectSocket(ReportSocket socket, const std::uint8_t address[4], std::uint16_t networkPort) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  // Already in network order, so no htons: port 80 arrives as the bytes 0, 80.
  endpoint.sin_port = networkPort;
  std::memcpy(&endpoint.sin_addr, address, 4);
  return connect(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0;
}

long SendSomeBytes(ReportSocket socket, const void* data, std::size_t length) {
  int n = send(static_cast<SOCKET>(socket), static_cast<const char*>(data), static_cast<int>(length), 0);
  // A count below length is a success; SendWholeFrame sends the remainder.
  return n == SOCKET_ERROR ? -1 : n;
}

int ReceiveOneByte(ReportSocket socket, std::uint8_t* byte) {
  int n = recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(byte), 1, 0);
  return n > 0 ? 1 : (n == 0 ? 0 : -1);
}

void CloseSocket(ReportSocket socket) { closesocket(static_cast<SOCKET>(socket)); }

// gethostbyname keeps its answer per thread on Windows; callers resolve under
// the report lock in any case.
std::vector<IPv4Address> ResolveHostIPv4(const char* host) {
  std::vector<IPv4Address> addresses;
  hostent* result = gethostbyname(host);
  if (!result || result->h_addrtype != AF_INET || result->h_length != 4) return addresses;
  for (char** a = result->h_addr_list; *a; ++a) {
    IPv4Address address;
    // Copied out because the hostent belongs to Winsock and a later lookup on this thread may
    // overwrite it.
    std::memcpy(address.bytes, *a, 4);
    addresses.push_back(address);
  }
  return addresses;
}
