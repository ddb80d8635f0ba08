#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reporting/report_sockets.h"

bool StartSocketLibrary() { return true; }

ReportSocket OpenTcpSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd >= 0 ? fd : kNoSocket;
}

void SetSocketTimeouts(ReportSocket socket, std::uint32_t milliseconds) {
  timeval timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool ConnectSocket(ReportSocket socket, const std::uint8_t address[4], std::uint16_t networkPort) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = networkPort;
  std::memcpy(&endpoint.sin_addr, address, 4);
  int r;
  do {
    r = connect(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// A peer that has gone away must not raise SIGPIPE in the program: the send just fails.
long SendSomeBytes(ReportSocket socket, const void* data, std::size_t length) {
  ssize_t n;
  do {
    n = send(static_cast<int>(socket), data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

int ReceiveOneByte(ReportSocket socket, std::uint8_t* byte) {
  ssize_t n;
  do {
    n = recv(static_cast<int>(socket), byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? 1 : (n == 0 ? 0 : -1);
}

void CloseSocket(ReportSocket socket) { close(static_cast<int>(socket)); }

std::vector<IPv4Address> ResolveHostIPv4(const char* host) {
  std::vector<IPv4Address> addresses;
  hostent entry;
  hostent* result = nullptr;
  char scratch[8192];
  int error = 0;
  if (gethostbyname_r(host, &entry, scratch, sizeof scratch, &result, &error) != 0 || !result) return addresses;
  if (result->h_addrtype != AF_INET || result->h_length != 4) return addresses;
  for (char** a = result->h_addr_list; *a; ++a) {
    IPv4Address address;
    std::memcpy(address.bytes, *a, 4);
    addresses.push_back(address);
  }
  return addresses;
}
