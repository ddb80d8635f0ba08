// The test report server's sockets over Winsock (tests/reporting/frame_server.h),
// so that the reporting tests run unchanged inside a Windows test program.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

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

// Under Wine the threads of two servers may wake in either order when a client
// hangs up on one and connects to the other within microseconds. So each accept
// first looks for hang-ups that have already arrived at the silent servers'
// clients and stamps them before the accept: the events keep the order in which
// they reached this machine's sockets.
struct WatchedClient {
  SOCKET socket;
  int closedAt = 0;  // serverEventClock at the hang-up, 0 while open
};
std::mutex watchedMutex;
std::vector<WatchedClient*> watchedClients;

bool HungUp(SOCKET s) {
  char c;
  return Readable(static_cast<int>(s), 0) && recv(s, &c, 1, MSG_PEEK) == 0;
}

// Called with watchedMutex held.
void StampHangUp(WatchedClient* client) {
  if (client->closedAt == 0) client->closedAt = ++serverEventClock;
}

void StampArrivedHangUps() {
  std::lock_guard<std::mutex> lock(watchedMutex);
  for (WatchedClient* client : watchedClients)
    if (client->closedAt == 0 && HungUp(client->socket)) StampHangUp(client);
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
  StampArrivedHangUps();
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

int WaitForHangUp(int fd, const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline) {
  SOCKET client = AsSocket(fd);
  WatchedClient watched{client};
  {
    std::lock_guard<std::mutex> lock(watchedMutex);
    watchedClients.push_back(&watched);
  }
  while (!stop && std::chrono::steady_clock::now() < deadline) {
    if (!Readable(fd, 100)) continue;
    char c;
    if (recv(client, &c, 1, MSG_PEEK) <= 0) {
      std::lock_guard<std::mutex> lock(watchedMutex);
      StampHangUp(&watched);
      break;
    }
    recv(client, &c, 1, 0);
  }
  std::lock_guard<std::mutex> lock(watchedMutex);
  watchedClients.erase(std::find(watchedClients.begin(), watchedClients.end(), &watched));
  return watched.closedAt;
}

int FrameServer::UnreadBytes() {
  int client = client_;
  u_long unread = 0;
  if (client < 0 || ioctlsocket(AsSocket(client), FIONREAD, &unread) != 0) return 0;
  return static_cast<int>(unread);
}
