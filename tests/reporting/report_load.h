// A load of reports on a collector, as many machines send them: numbered start
// reports, each of a machine of its own, sent one connection each by a few threads
// until stopped, recording which were answered ".".
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Report number n: a start report of project "Faults" from machine n (its id's
// first 4 bytes are n, lowest first, unless another machine is named), nonce n.
std::vector<std::uint8_t> NumberedFrame(std::uint32_t n);
std::vector<std::uint8_t> NumberedFrame(std::uint32_t n, std::uint32_t machine);
// The id of machine n as the store keeps it (upper-case hex).
std::string NumberedMachineId(std::uint32_t machine);

class Load {
 public:
  // Reports from `first` on.
  Load(std::uint16_t port, int senders, std::uint32_t first = 0);
  ~Load() { Stop(); }
  void Stop();
  std::uint32_t Sent() const { return next_ - first_; }
  std::set<std::uint32_t> Acked() const;
  std::set<std::uint32_t> Unacked() const;
  std::size_t AckedCount() const;

 private:
  std::uint32_t first_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> next_;
  mutable std::mutex lock_;
  std::set<std::uint32_t> acked_, unacked_;
  std::vector<std::thread> threads_;
};
