// The test report server's sockets over Winsock (tests/reporting/frame_server.h),
// so that the reporting tests run unchanged inside a Windows test program.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

#include "tests/reporting/frame_server.h"

namespace {

// The header keeps sockets in an int: Windows socket handles fit in 32 bits.
SOCKET AsSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

void StartWinsock() {
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

bool ParseIPv4(const std::string& text, in_addr* address) {
  unsigned a, b, c, d;
  char end;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255)
    return false;
  address->s_addr = htonl(a << 24 | b << 16 | c << 8 | d);
  return true;
}

}  // namespace

// No SO_REUSEADDR: on Windows it would let a bind take a port that is in use.
int BindListener(const std::string& address, std::uint16_t port, std::uint16_t* bound) {
  StartWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (!ParseIPv4(address, &a.sin_addr) || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(s, 16) != 0) {
    closesocket(s);
    return -1;
  }
  int length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  *bound = ntohs(a.sin_port);
  return static_cast<int>(s);
}

void CloseListener(int fd) { closesocket(AsSocket(fd)); }

int AcceptClient(int listener) {
  SOCKET client = accept(AsSocket(listener), nullptr, nullptr);
  if (client == INVALID_SOCKET) return -1;
  return static_cast<int>(client);
}

bool Readable(int fd, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(AsSocket(fd), &set);
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) > 0;
}

long ReceiveSome(int fd, std::uint8_t* data, std::size_t size) {
  return recv(AsSocket(fd), reinterpret_cast<char*>(data), static_cast<int>(size), 0);
}

void SendAnswer(int fd, char answer) { send(AsSocket(fd), &answer, 1, 0); }

void ShutdownSending(int fd) { shutdown(AsSocket(fd), SD_SEND); }

bool HungUp(int fd) {
  char c;
  return Readable(fd, 0) && recv(AsSocket(fd), &c, 1, MSG_PEEK) <= 0;
}

int FrameServer::UnreadBytes() {
  int client = client_;
  u_long unread = 0;
  if (client < 0 || ioctlsocket(AsSocket(client), FIONREAD, &unread) != 0) return 0;
  return static_cast<int>(unread);
}
