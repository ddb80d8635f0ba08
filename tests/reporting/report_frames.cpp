#include "tests/reporting/report_frames.h"

#include <algorithm>
#include <cstring>

std::vector<std::uint8_t> MakeReportFrame(const FrameParts& parts) {
  ReportFrameHeader header{};
  for (std::size_t i = 0; i < kFrameNonceBytes; ++i) header.nonce[i] = static_cast<std::uint8_t>(parts.nonce >> (8 * i));
  std::copy_n(parts.machineId.begin(), std::min(parts.machineId.size(), kFrameMachineIdBytes), header.machineId);
  if (parts.torrentId.empty()) {
    for (std::size_t i = 0; i < 20; ++i) header.torrentId[i] = static_cast<std::uint8_t>(0xA0 + i);
  } else {
    std::copy_n(parts.torrentId.begin(), std::min(parts.torrentId.size(), kFrameTorrentIdBytes), header.torrentId);
  }
  header.locale = parts.locale;
  header.kind = parts.kind;
  header.projectName = parts.project.c_str();
  return LayOutReportFrame(header, parts.payload.data(), static_cast<std::uint32_t>(parts.payload.size()));
}

std::size_t PayloadOffset(const std::vector<std::uint8_t>& frame) {
  const auto* name = reinterpret_cast<const char*>(frame.data() + kFrameProjectNameAt);
  return kFrameProjectNameAt + strnlen(name, frame.size() - kFrameProjectNameAt) + 1;
}

std::size_t StatisticsFieldOffset(const std::vector<std::uint8_t>& frame, StatisticsField field) {
  return PayloadOffset(frame) + StatisticsFieldOf(field).offset;
}
