// The statistics payload: an 8-byte head (the record's length and whether the
// report was forced) and the 216-byte record of the torrent's transfer figures,
// most of them copied from the engine's status. One table gives every field its
// name in the program, its type, its offset in the payload, its width and the
// column the collector's store keeps it in. The column is written out rather than
// derived from the name, so that renaming a field in the code leaves the stores'
// schema as it is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/report_frame_layout.h"

// A boolean travels as a u32 holding 0 or 1; every integer is little-endian and a
// real number is IEEE 754 single precision.
enum class WireType { U32, Boolean, I32, I64, F32 };
constexpr std::size_t WireTypeWidth(WireType type) { return type == WireType::I64 ? 8 : 4; }
const char* WireTypeName(WireType type);  // "u32", "boolean", "i32", "i64", "f32"

// The fields in payload order; named as the program and the engine name them.
enum class StatisticsField : std::size_t {
  recordLength, forced, webSeedActive, reserved, webSeedBytes, ownBlockBytes, paused, progress, total_download,
  total_upload, total_payload_download, total_payload_upload, total_failed_bytes, total_redundant_bytes,
  download_rate, upload_rate, download_payload_rate, upload_payload_rate, num_seeds, num_peers, num_complete,
  num_incomplete, list_seeds, list_peers, connect_candidates, num_pieces, total_done, total_wanted_done,
  total_wanted, distributed_copies, block_size, num_uploads, num_connections, uploads_limit, connections_limit,
  all_time_upload, all_time_download, active_time, seeding_time, seed_rank, last_scrape, has_incoming, padding, count
};

struct StatisticsFieldLayout {
  StatisticsField field;
  const char* name;
  WireType type;
  std::size_t offset;  // from the start of the payload
  std::size_t width;
  const char* column;   // in the collector's table "reports"
  const char* content;  // what the field holds, where its name does not say it
};

inline constexpr std::size_t kStatisticsFieldCount = static_cast<std::size_t>(StatisticsField::count);
inline constexpr StatisticsFieldLayout kStatisticsFields[kStatisticsFieldCount] = {
    {StatisticsField::recordLength, "recordLength", WireType::U32, 0, 4, "record_length", "always 216"},
    {StatisticsField::forced, "forced", WireType::Boolean, 4, 4, "forced",
      "1 when the report was forced (completion), else 0"},
    {StatisticsField::webSeedActive, "webSeedActive", WireType::Boolean, 8, 4, "web_seed_active",
      "the web seed is part of the torrent"},
    {StatisticsField::reserved, "reserved", WireType::U32, 12, 4, "reserved", "always 0"},
    {StatisticsField::webSeedBytes, "webSeedBytes", WireType::I64, 16, 8, "web_seed_bytes",
      "payload bytes received over the open web-seed connections"},
    {StatisticsField::ownBlockBytes, "ownBlockBytes", WireType::I64, 24, 8, "own_block_bytes",
      "payload bytes received over the open connections to peers inside the own /21 block"},
    {StatisticsField::paused, "paused", WireType::Boolean, 32, 4, "paused", ""},
    {StatisticsField::progress, "progress", WireType::F32, 36, 4, "progress", ""},
    {StatisticsField::total_download, "total_download", WireType::I64, 40, 8, "total_download", ""},
    {StatisticsField::total_upload, "total_upload", WireType::I64, 48, 8, "total_upload", ""},
    {StatisticsField::total_payload_download, "total_payload_download", WireType::I64, 56, 8, "total_payload_download",
      ""},
    {StatisticsField::total_payload_upload, "total_payload_upload", WireType::I64, 64, 8, "total_payload_upload", ""},
    {StatisticsField::total_failed_bytes, "total_failed_bytes", WireType::I64, 72, 8, "total_failed_bytes", ""},
    {StatisticsField::total_redundant_bytes, "total_redundant_bytes", WireType::I64, 80, 8, "total_redundant_bytes",
      ""},
    {StatisticsField::download_rate, "download_rate", WireType::F32, 88, 4, "download_rate", ""},
    {StatisticsField::upload_rate, "upload_rate", WireType::F32, 92, 4, "upload_rate", ""},
    {StatisticsField::download_payload_rate, "download_payload_rate", WireType::F32, 96, 4, "download_payload_rate",
      ""},
    {StatisticsField::upload_payload_rate, "upload_payload_rate", WireType::F32, 100, 4, "upload_payload_rate", ""},
    {StatisticsField::num_seeds, "num_seeds", WireType::I32, 104, 4, "num_seeds", ""},
    {StatisticsField::num_peers, "num_peers", WireType::I32, 108, 4, "num_peers", ""},
    {StatisticsField::num_complete, "num_complete", WireType::I32, 112, 4, "num_complete",
      "-1 without a count from the tracker"},
    {StatisticsField::num_incomplete, "num_incomplete", WireType::I32, 116, 4, "num_incomplete", ""},
    {StatisticsField::list_seeds, "list_seeds", WireType::I32, 120, 4, "list_seeds", ""},
    {StatisticsField::list_peers, "list_peers", WireType::I32, 124, 4, "list_peers", ""},
    {StatisticsField::connect_candidates, "connect_candidates", WireType::I32, 128, 4, "connect_candidates", ""},
    {StatisticsField::num_pieces, "num_pieces", WireType::I32, 132, 4, "num_pieces", ""},
    {StatisticsField::total_done, "total_done", WireType::I64, 136, 8, "total_done", ""},
    {StatisticsField::total_wanted_done, "total_wanted_done", WireType::I64, 144, 8, "total_wanted_done", ""},
    {StatisticsField::total_wanted, "total_wanted", WireType::I64, 152, 8, "total_wanted", ""},
    {StatisticsField::distributed_copies, "distributed_copies", WireType::F32, 160, 4, "distributed_copies", ""},
    {StatisticsField::block_size, "block_size", WireType::I32, 164, 4, "block_size", ""},
    {StatisticsField::num_uploads, "num_uploads", WireType::I32, 168, 4, "num_uploads", ""},
    {StatisticsField::num_connections, "num_connections", WireType::I32, 172, 4, "num_connections", ""},
    {StatisticsField::uploads_limit, "uploads_limit", WireType::I32, 176, 4, "uploads_limit", ""},
    {StatisticsField::connections_limit, "connections_limit", WireType::I32, 180, 4, "connections_limit", ""},
    {StatisticsField::all_time_upload, "all_time_upload", WireType::I64, 184, 8, "all_time_upload", ""},
    {StatisticsField::all_time_download, "all_time_download", WireType::I64, 192, 8, "all_time_download", ""},
    {StatisticsField::active_time, "active_time", WireType::I32, 200, 4, "active_time", "seconds"},
    {StatisticsField::seeding_time, "seeding_time", WireType::I32, 204, 4, "seeding_time", "seconds"},
    {StatisticsField::seed_rank, "seed_rank", WireType::I32, 208, 4, "seed_rank", ""},
    {StatisticsField::last_scrape, "last_scrape", WireType::I32, 212, 4, "last_scrape", "seconds, -1 if none"},
    {StatisticsField::has_incoming, "has_incoming", WireType::Boolean, 216, 4, "has_incoming", ""},
    {StatisticsField::padding, "padding", WireType::U32, 220, 4, "padding", "always 0"},
};

constexpr const StatisticsFieldLayout& StatisticsFieldOf(StatisticsField field) {
  return kStatisticsFields[static_cast<std::size_t>(field)];
}

// Writes one field of a payload of kStatisticsPayloadBytes: an integer in the
// field's width (a boolean as 0 or 1), or a real number into an f32 field.
void PutStatisticsInteger(std::uint8_t* payload, StatisticsField field, std::int64_t value);
void PutStatisticsReal(std::uint8_t* payload, StatisticsField field, float value);

// Reads one field: u32 and boolean fields unsigned, i32 and i64 fields signed.
std::int64_t StatisticsInteger(const std::uint8_t* payload, const StatisticsFieldLayout& field);
float StatisticsReal(const std::uint8_t* payload, const StatisticsFieldLayout& field);
