// The test report server's protocol, the same on every platform; the sockets are
// in frame_server.cpp (POSIX) and frame_server_win32.cpp (Winsock).
#include <algorithm>
#include <cstring>

#include "tests/reporting/frame_server.h"

std::atomic<int> serverEventClock{0};

namespace {

using Clock = std::chrono::steady_clock;

// Frames beyond this are not what any test sends.
constexpr std::uint32_t kLargestFrame = 64u << 20;

// The threads of two servers may wake in either order when a client hangs up on
// one and connects to the other within microseconds. So each accept first looks
// for hang-ups that have already arrived at the silent servers' clients and
// stamps them before the accept: the events keep the order in which they reached
// this machine's sockets.
struct WatchedClient {
  int fd;
  int closedAt = 0;  // serverEventClock at the hang-up, 0 while open
};
std::mutex watchedMutex;
std::vector<WatchedClient*> watchedClients;

// Called with watchedMutex held.
void StampHangUp(WatchedClient* client) {
  if (client->closedAt == 0) client->closedAt = ++serverEventClock;
}

void StampArrivedHangUps() {
  std::lock_guard<std::mutex> lock(watchedMutex);
  for (WatchedClient* client : watchedClients)
    if (client->closedAt == 0 && HungUp(client->fd)) StampHangUp(client);
}

// For a Silent server: waits until the client hangs up, stop is set or the
// deadline passes; serverEventClock at the hang-up, or 0.
int WaitForHangUp(int fd, const std::atomic<bool>& stop, Clock::time_point deadline) {
  WatchedClient watched{fd};
  {
    std::lock_guard<std::mutex> lock(watchedMutex);
    watchedClients.push_back(&watched);
  }
  while (!stop && Clock::now() < deadline) {
    if (!Readable(fd, 100)) continue;
    if (HungUp(fd)) {
      std::lock_guard<std::mutex> lock(watchedMutex);
      StampHangUp(&watched);
      break;
    }
    std::uint8_t c;
    ReceiveSome(fd, &c, 1);
  }
  std::lock_guard<std::mutex> lock(watchedMutex);
  watchedClients.erase(std::find(watchedClients.begin(), watchedClients.end(), &watched));
  return watched.closedAt;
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
  if (fd_ >= 0) CloseListener(fd_);
}

void FrameServer::Serve() {
  while (!stop_) {
    if (!Readable(fd_, 100)) continue;
    int client = AcceptClient(fd_);
    if (client < 0) continue;
    StampArrivedHangUps();
    ServedConnection served;
    served.acceptedAt = ++serverEventClock;
    client_ = client;
    ServeOne(client, served);
    client_ = -1;
    CloseListener(client);
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(std::move(served));
    changed_.notify_all();
  }
}

void FrameServer::ServeOne(int client, ServedConnection& served) {
  if (mode_ == ServerMode::CloseAtOnce) return;
  if (mode_ == ServerMode::StallThenAcknowledge)
    while (!stallReleased_) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // Read the header, then as much of the frame as its length field says, until
  // the client stops sending (bounded, so that a test never hangs here).
  auto deadline = Clock::now() + std::chrono::seconds(40);
  std::uint32_t expected = 8;
  std::vector<std::uint8_t> buffer(1 << 16);
  while (served.received.size() < expected && !stop_ && Clock::now() < deadline) {
    if (!Readable(client, 100)) continue;
    std::size_t want = std::min<std::size_t>(buffer.size(), expected - served.received.size());
    long n = ReceiveSome(client, buffer.data(), want);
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
      SendAnswer(client, '.');
      break;
    }
    case ServerMode::WrongByte: SendAnswer(client, 'x'); break;
    case ServerMode::CloseWithoutAnswer:
    case ServerMode::CloseAtOnce: break;
    case ServerMode::Silent: served.clientClosedAt = WaitForHangUp(client, stop_, deadline); break;
  }
  // Let a client that reads its answer see it before the close.
  if (mode_ != ServerMode::Silent) {
    ShutdownSending(client);
    Readable(client, 2000);
  }
}

std::vector<ServedConnection> FrameServer::Connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::vector<std::vector<std::uint8_t>> FrameServer::AnsweredFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return answered_;
}

bool FrameServer::WaitForConnections(std::size_t n, int timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return connections_.size() >= n; });
}

void FrameServer::ReleaseStall() { stallReleased_ = true; }

std::uint16_t PortFreeOnAll(const std::vector<std::string>& addresses) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::uint16_t port = 0;
    std::vector<int> held;
    bool all = true;
    for (const std::string& address : addresses) {
      std::uint16_t bound = 0;
      int fd = BindListener(address, port, &bound);
      if (fd < 0) {
        all = false;
        break;
      }
      held.push_back(fd);
      port = bound;
    }
    for (int fd : held) CloseListener(fd);
    if (all) return port;
  }
  return 0;
}
