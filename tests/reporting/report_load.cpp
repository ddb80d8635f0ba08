#include "tests/reporting/report_load.h"

#include <cstdio>
#include <string>

#include "tests/reporting/collector_process.h"

std::vector<std::uint8_t> NumberedFrame(std::uint32_t n) { return NumberedFrame(n, n); }

std::vector<std::uint8_t> NumberedFrame(std::uint32_t n, std::uint32_t machine) {
  std::vector<std::uint8_t> f = {'Q', 'M', 'R', 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i)));
  f.insert(f.end(), {'K', 'V', 'T', 0});
  for (int i = 0; i < 32; ++i) f.push_back(static_cast<std::uint8_t>(i < 4 ? machine >> (8 * i) : 0x5A));
  f.insert(f.end(), 32, 0xA0);
  for (std::uint32_t v : {0x0409u, 1u, 1u})
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  const char name[] = "Faults";
  f.insert(f.end(), name, name + sizeof name);  // with its zero byte
  f.push_back(0);                              // the empty payload's zero byte
  for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<std::uint8_t>(f.size() >> (8 * i));
  return f;
}

std::string NumberedMachineId(std::uint32_t machine) {
  std::string id;
  char hex[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", i < 4 ? (machine >> (8 * i)) & 0xFF : 0x5A);
    id += hex;
  }
  return id;
}

Load::Load(std::uint16_t port, int senders, std::uint32_t first) : first_(first), next_(first) {
  for (int s = 0; s < senders; ++s)
    threads_.emplace_back([this, port] {
      while (!stop_) {
        std::uint32_t n = next_++;
        bool acked = SendFrame(port, NumberedFrame(n)) == ".";
        std::lock_guard<std::mutex> hold(lock_);
        (acked ? acked_ : unacked_).insert(n);
      }
    });
}

void Load::Stop() {
  stop_ = true;
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::set<std::uint32_t> Load::Acked() const {
  std::lock_guard<std::mutex> hold(lock_);
  return acked_;
}

std::set<std::uint32_t> Load::Unacked() const {
  std::lock_guard<std::mutex> hold(lock_);
  return unacked_;
}

std::size_t Load::AckedCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return acked_.size();
}
