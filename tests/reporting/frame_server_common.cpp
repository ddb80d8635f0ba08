// The parts of the test report server that are the same on every platform; the
// sockets are in frame_server.cpp (POSIX) and frame_server_win32.cpp (Winsock).
#include <chrono>

#include "tests/reporting/frame_server.h"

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
