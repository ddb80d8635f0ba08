// Report frames for the tests, laid out by the report format's own library from the
// parts a test picks; every other byte is as the program sends it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reporting/torrent_snapshot.h"
#include "wire/report_frame_layout.h"
#include "wire/statistics_record.h"

struct FrameParts {
  std::uint32_t kind = static_cast<std::uint32_t>(ReportKind::Start);
  std::uint64_t nonce = 0;  // its 8 bytes, lowest first
  std::vector<std::uint8_t> machineId = std::vector<std::uint8_t>(kFrameMachineIdBytes, 0x4C);
  std::vector<std::uint8_t> torrentId;  // empty: the info-hash A0 A1 … B3, then 12 zero bytes
  std::uint32_t locale = 0x0409;
  std::string project = "Demo";
  std::string payload;
};
std::vector<std::uint8_t> MakeReportFrame(const FrameParts& parts);

// Where the payload of a frame starts: past the header, the name and its zero byte.
std::size_t PayloadOffset(const std::vector<std::uint8_t>& frame);
// Where a field of the statistics payload sits in a frame that carries one.
std::size_t StatisticsFieldOffset(const std::vector<std::uint8_t>& frame, StatisticsField field);

// A snapshot in state downloading with a value of its own in every field the
// statistics record carries, each byte count a plausible one (below 2^50).
torrent_status SnapshotWithEveryField();
