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

torrent_status SnapshotWithEveryField() {
  torrent_status s{};
  s.state = torrent_state::downloading;
  s.paused = true;
  s.progress = 0.4217f;
  s.total_download = 0x0003040506070809;
  s.total_upload = 2;
  s.total_payload_download = 3;
  s.total_payload_upload = 4;
  s.total_failed_bytes = 5;
  s.total_redundant_bytes = 6;
  s.download_rate = 256512.0f;
  s.upload_rate = 1.5f;
  s.download_payload_rate = 2.5f;
  s.upload_payload_rate = 3.5f;
  s.num_seeds = 11;
  s.num_peers = 12;
  s.num_complete = -1;
  s.num_incomplete = 14;
  s.list_seeds = 15;
  s.list_peers = 16;
  s.connect_candidates = 17;
  s.num_pieces = 18;
  s.total_done = 19;
  s.total_wanted_done = 2411724800;
  s.total_wanted = 5718671360;
  s.distributed_copies = -1.0f;
  s.block_size = 16384;
  s.num_uploads = 23;
  s.num_connections = 24;
  s.uploads_limit = -1;
  s.connections_limit = 200;
  s.all_time_upload = 27;
  s.all_time_download = 28;
  s.active_time = 29;
  s.seeding_time = 30;
  s.seed_rank = 31;
  s.last_scrape = -1;
  s.has_incoming = true;
  return s;
}
