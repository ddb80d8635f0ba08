#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "reporting/report_sockets.h"

namespace {

int SendTimeoutMilliseconds(int fd) {
  timeval timeout{};
  socklen_t size = sizeof timeout;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, &size) != 0) return -1;
  if (timeout.tv_sec == 0 && timeout.tv_usec == 0) return -1;  // none: wait as long as the system does
  return static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
}

// The socket turns writable when the connection is made or has failed; SO_ERROR
// then tells which.
bool WaitForConnection(int fd) {
  using Clock = std::chrono::steady_clock;
  int limit = SendTimeoutMilliseconds(fd);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit < 0 ? 0 : limit);
  for (;;) {
    int wait = -1;
    if (limit >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    pollfd entry{fd, POLLOUT, 0};
    int r = poll(&entry, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

}  // namespace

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
  int fd = static_cast<int>(socket);
  if (connect(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0) return true;
  // An interrupted connect goes on in the background; connecting again would only
  // fail with EALREADY and lose a good endpoint. Wait for it to finish instead, for
  // at most the socket's send time-out, the bound the system puts on a connect.
  return errno == EINTR && WaitForConnection(fd);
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
