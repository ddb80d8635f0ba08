// The report server of the reporting tests (tests/reporting/frame_server.h) over
// Winsock, so that those tests run unchanged inside a Windows test program.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tests/reporting/frame_server.h"

std::atomic<int> serverEventClock{0};

namespace {

using Clock = std::chrono::steady_clock;

// Frames beyond this are not what any test sends.
constexpr std::uint32_t kLargestFrame = 64u << 20;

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

namespace {

// Waits for data (or a connection) for at most the given time.
bool Readable(SOCKET s, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &wait) > 0;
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
  return Readable(s, 0) && recv(s, &c, 1, MSG_PEEK) == 0;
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

FrameServer::FrameServer(const std::string& address, std::uint16_t port, ServerMode mode)
    : address_(address), mode_(mode) {
  fd_ = BindListener(address, port, &port_);
  if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
}

FrameServer::~FrameServer() {
  stop_ = true;
  stallReleased_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) closesocket(AsSocket(fd_));
}

void FrameServer::Serve() {
  while (!stop_) {
    if (!Readable(AsSocket(fd_), 100)) continue;
    SOCKET client = accept(AsSocket(fd_), nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    StampArrivedHangUps();
    ServedConnection served;
    served.acceptedAt = ++serverEventClock;
    client_ = static_cast<int>(client);
    ServeOne(static_cast<int>(client), served);
    client_ = -1;
    closesocket(client);
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(std::move(served));
    changed_.notify_all();
  }
}

void FrameServer::ServeOne(int clientFd, ServedConnection& served) {
  SOCKET client = AsSocket(clientFd);
  if (mode_ == ServerMode::StallThenAcknowledge)
    while (!stallReleased_) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // Read the header, then as much of the frame as its length field says, until
  // the client stops sending (bounded, so that a test never hangs here).
  auto deadline = Clock::now() + std::chrono::seconds(40);
  std::uint32_t expected = 8;
  std::vector<char> buffer(1 << 16);
  while (served.received.size() < expected && !stop_ && Clock::now() < deadline) {
    if (!Readable(client, 100)) continue;
    int want = static_cast<int>(std::min<std::size_t>(buffer.size(), expected - served.received.size()));
    int n = recv(client, buffer.data(), want, 0);
    if (n <= 0) return;  // the client left before the whole frame
    served.received.insert(served.received.end(), buffer.begin(), buffer.begin() + n);
    if (served.received.size() == 8) {
      std::uint32_t length;
      std::memcpy(&length, served.received.data() + 4, 4);
      expected = std::max<std::uint32_t>(8, std::min(length, kLargestFrame));
    }
  }
  switch (mode_) {
    case ServerMode::Acknowledge:
    case ServerMode::StallThenAcknowledge: {
      std::lock_guard<std::mutex> lock(mutex_);
      answered_.push_back(served.received);
      send(client, ".", 1, 0);
      break;
    }
    case ServerMode::WrongByte: send(client, "x", 1, 0); break;
    case ServerMode::CloseWithoutAnswer: break;
    case ServerMode::Silent: {
      WatchedClient watched{client};
      {
        std::lock_guard<std::mutex> lock(watchedMutex);
        watchedClients.push_back(&watched);
      }
      while (!stop_ && Clock::now() < deadline) {
        if (!Readable(client, 100)) continue;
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
      served.clientClosedAt = watched.closedAt;
      break;
    }
  }
  // Let a client that reads its answer see it before the close.
  if (mode_ != ServerMode::Silent) {
    shutdown(client, SD_SEND);
    Readable(client, 2000);
  }
}

int FrameServer::UnreadBytes() {
  int client = client_;
  u_long unread = 0;
  if (client < 0 || ioctlsocket(AsSocket(client), FIONREAD, &unread) != 0) return 0;
  return static_cast<int>(unread);
}
