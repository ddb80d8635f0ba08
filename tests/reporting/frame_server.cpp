/*
 * Runs a small TCP server on its own thread, so that a test can see what a client sent and in
 * which order servers were reached. The constructor binds the listener and starts Serve, which
 * accepts one client at a time and hands it to ServeOne to read a length-prefixed frame and answer
 * by mode. A finished connection is recorded under mutex_ and announced through changed_. Waits
 * are cut into short polls so that the destructor's flags are noticed before it joins the thread.
 */
#include "tests/reporting/frame_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

// Incremented before it is stored, so the first event is 1 and 0 can mean that an event never
// happened.
std::atomic<int> serverEventClock{0};

namespace {

using Clock = std::chrono::steady_clock;

// Frames beyond this are not what any test sends.
constexpr std::uint32_t kLargestFrame = 64u << 20;

}  // namespace

int BindListener(const std::string& address, std::uint16_t port, std::uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  // With port 0 the system picks the port at bind, so the real one is read back. *bound is written
  // only on success.
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  *bound = ntohs(a.sin_port);
  return fd;
}

namespace {

// Waits for data for at most the given time; false when none came or stop was asked.
bool Readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  // Also true when the peer has closed or the connection broke; the recv that follows then returns
  // 0 or less.
  return poll(&p, 1, milliseconds) > 0;
}

}  // namespace

FrameServer::FrameServer(const std::string& address, std::uint16_t port, ServerMode mode)
    : address_(address), mode_(mode) {
  fd_ = BindListener(address, port, &port_);
  if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
}

// Both flags are needed, since the stall loop looks only at stallReleased_. The listener is closed
// after the join, because the thread polls it until then.
FrameServer::~FrameServer() {
  stop_ = true;
  stallReleased_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void FrameServer::Serve() {
  while (!stop_) {
    if (!Readable(fd_, 100)) continue;
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ServedConnection served;
    served.acceptedAt = ++serverEventClock;
    client_ = client;
    ServeOne(client, served);
    // Cleared before the close, so that a later UnreadBytes call does not query a descriptor
    // number that may already belong to another socket.
    client_ = -1;
    close(client);
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(std::move(served));
    changed_.notify_all();
  }
}

void FrameServer::ServeOne(int client, ServedConnection& served) {
  if (mode_ == ServerMode::StallThenAcknowledge)
    while (!stallReleased_) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // Read the header, then as much of the frame as its length field says, until
  // the client stops sending (bounded, so that a test never hangs here).
  auto deadline = Clock::now() + std::chrono::seconds(40);
  std::uint32_t expected = 8;
  std::vector<std::uint8_t> buffer(1 << 16);
  while (served.received.size() < expected && !stop_ && Clock::now() < deadline) {
    if (!Readable(client, 100)) continue;
    // Never asks for bytes past the expected end, so the header read stops at exactly 8. If the
    // length field then says 118, the next read asks for at most 110.
    std::size_t want = std::min<std::size_t>(buffer.size(), expected - served.received.size());
    ssize_t n = recv(client, buffer.data(), want, 0);
    if (n <= 0) return;  // the client left before the whole frame
    served.received.insert(served.received.end(), buffer.begin(), buffer.begin() + n);
    if (served.received.size() == 8) {
      std::uint32_t length;
      std::memcpy(&length, served.received.data() + 4, 4);
      // The length counts the header too. A value below 8 ends the loop with the header alone.
      expected = std::max<std::uint32_t>(8, std::min(length, kLargestFrame));
    }
  }
  switch (mode_) {
    case ServerMode::Acknowledge:
    case ServerMode::StallThenAcknowledge: {
      // The lock covers both record and answer, so a client that has its answer finds the frame
      // already in answered_.
      std::lock_guard<std::mutex> lock(mutex_);
      answered_.push_back(served.received);
      send(client, ".", 1, MSG_NOSIGNAL);
      break;
    }
    case ServerMode::WrongByte: send(client, "x", 1, MSG_NOSIGNAL); break;
    case ServerMode::CloseWithoutAnswer: break;
    case ServerMode::Silent:
      while (!stop_ && Clock::now() < deadline) {
        if (!Readable(client, 100)) continue;
        char c;
        if (recv(client, &c, 1, 0) <= 0) {
          served.clientClosedAt = ++serverEventClock;
          break;
        }
      }
      break;
  }
  // Let a client that reads its answer see it before the close.
  if (mode_ != ServerMode::Silent) {
    shutdown(client, SHUT_WR);
    Readable(client, 2000);
  }
}

int FrameServer::UnreadBytes() {
  // Read once, so the check and the ioctl use the same descriptor while the serving thread may
  // change client_.
  int client = client_;
  int unread = 0;
  if (client < 0 || ioctl(client, FIONREAD, &unread) != 0) return 0;
  return unread;
}

void CloseListener(int fd) { close(fd); }
