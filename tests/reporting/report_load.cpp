#include "tests/reporting/report_load.h"

#include <cstdio>
#include <string>

#include "tests/reporting/collector_process.h"
#include "tests/reporting/report_frames.h"

std::vector<std::uint8_t> NumberedFrame(std::uint32_t n) { return NumberedFrame(n, n); }

std::vector<std::uint8_t> NumberedFrame(std::uint32_t n, std::uint32_t machine) {
  FrameParts parts;
  parts.nonce = n;
  for (std::size_t i = 0; i < parts.machineId.size(); ++i)
    parts.machineId[i] = static_cast<std::uint8_t>(i < 4 ? machine >> (8 * i) : 0x5A);
  parts.torrentId.assign(kFrameTorrentIdBytes, 0xA0);
  parts.project = "Faults";
  return MakeReportFrame(parts);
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
