// The report format's tables against the protocol as it stands: every offset, width
// and type of the frame and the statistics record, and every column the collector's
// store keeps a field in. A change here is a change of the protocol or of the
// stores' schema, never a refactoring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/outcome_text.h"
#include "wire/report_frame_layout.h"
#include "wire/statistics_record.h"

namespace {

TEST(WireFormat, TheFrameHeaderKeepsItsOffsets) {
  EXPECT_EQ(0, std::memcmp(kFrameMagic, "QMR", 4));
  EXPECT_EQ(0, std::memcmp(kFrameTag, "KVT", 4));
  EXPECT_EQ(kFrameFixedValue, 1u);
  struct Field {
    std::size_t offset, expected;
  };
  for (Field f : {Field{kFrameMagicAt, 0}, {kFrameLengthAt, 4}, {kFrameNonceAt, 8}, {kFrameNonceBytes, 8},
                  {kFrameTagAt, 16}, {kFrameMachineIdAt, 20}, {kFrameMachineIdBytes, 32}, {kFrameTorrentIdAt, 52},
                  {kFrameTorrentIdBytes, 32}, {kFrameLocaleAt, 84}, {kFrameFixedValueAt, 88}, {kFrameKindAt, 92},
                  {kFrameProjectNameAt, 96}, {kFramePrefixBytes, 8}})
    EXPECT_EQ(f.offset, f.expected);
  EXPECT_EQ(kFrameOverheadBytes, 98u);
  EXPECT_EQ(ReportFrameLength(11, 9), 118u);
  EXPECT_EQ(kMaximumProjectNameBytes, 255u);
  EXPECT_EQ(kLargestFrameBytes, 98u + 255 + 224);
  EXPECT_EQ(static_cast<std::uint32_t>(ReportKind::Start), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(ReportKind::Outcome), 2u);
  EXPECT_EQ(static_cast<std::uint32_t>(ReportKind::Statistics), 3u);
  EXPECT_STREQ(ReportKindName(3), "statistics");
  EXPECT_STREQ(ReportKindName(4), "unknown");
}

TEST(WireFormat, TheStatisticsRecordKeepsItsFieldsTypesOffsetsAndColumns) {
  EXPECT_EQ(kStatisticsPayloadBytes, 224u);
  EXPECT_EQ(kStatisticsRecordBytes, 216u);
  struct Row {
    const char* name;
    const char* type;
    std::size_t offset;
    const char* column;
  };
  const Row rows[] = {
      {"recordLength", "u32", 0, "record_length"},
      {"forced", "boolean", 4, "forced"},
      {"webSeedActive", "boolean", 8, "web_seed_active"},
      {"reserved", "u32", 12, "reserved"},
      {"webSeedBytes", "i64", 16, "web_seed_bytes"},
      {"ownBlockBytes", "i64", 24, "own_block_bytes"},
      {"paused", "boolean", 32, "paused"},
      {"progress", "f32", 36, "progress"},
      {"total_download", "i64", 40, "total_download"},
      {"total_upload", "i64", 48, "total_upload"},
      {"total_payload_download", "i64", 56, "total_payload_download"},
      {"total_payload_upload", "i64", 64, "total_payload_upload"},
      {"total_failed_bytes", "i64", 72, "total_failed_bytes"},
      {"total_redundant_bytes", "i64", 80, "total_redundant_bytes"},
      {"download_rate", "f32", 88, "download_rate"},
      {"upload_rate", "f32", 92, "upload_rate"},
      {"download_payload_rate", "f32", 96, "download_payload_rate"},
      {"upload_payload_rate", "f32", 100, "upload_payload_rate"},
      {"num_seeds", "i32", 104, "num_seeds"},
      {"num_peers", "i32", 108, "num_peers"},
      {"num_complete", "i32", 112, "num_complete"},
      {"num_incomplete", "i32", 116, "num_incomplete"},
      {"list_seeds", "i32", 120, "list_seeds"},
      {"list_peers", "i32", 124, "list_peers"},
      {"connect_candidates", "i32", 128, "connect_candidates"},
      {"num_pieces", "i32", 132, "num_pieces"},
      {"total_done", "i64", 136, "total_done"},
      {"total_wanted_done", "i64", 144, "total_wanted_done"},
      {"total_wanted", "i64", 152, "total_wanted"},
      {"distributed_copies", "f32", 160, "distributed_copies"},
      {"block_size", "i32", 164, "block_size"},
      {"num_uploads", "i32", 168, "num_uploads"},
      {"num_connections", "i32", 172, "num_connections"},
      {"uploads_limit", "i32", 176, "uploads_limit"},
      {"connections_limit", "i32", 180, "connections_limit"},
      {"all_time_upload", "i64", 184, "all_time_upload"},
      {"all_time_download", "i64", 192, "all_time_download"},
      {"active_time", "i32", 200, "active_time"},
      {"seeding_time", "i32", 204, "seeding_time"},
      {"seed_rank", "i32", 208, "seed_rank"},
      {"last_scrape", "i32", 212, "last_scrape"},
      {"has_incoming", "boolean", 216, "has_incoming"},
      {"padding", "u32", 220, "padding"},
  };
  ASSERT_EQ(std::size(rows), kStatisticsFieldCount);
  for (std::size_t i = 0; i < kStatisticsFieldCount; ++i) {
    const StatisticsFieldLayout& f = kStatisticsFields[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(f.name, rows[i].name);
    EXPECT_STREQ(WireTypeName(f.type), rows[i].type);
    EXPECT_EQ(f.offset, rows[i].offset);
    EXPECT_EQ(f.width, WireTypeWidth(f.type));
    EXPECT_STREQ(f.column, rows[i].column);
  }
}

TEST(WireFormat, TheOutcomeTextKeepsItsFormatAndColumns) {
  EXPECT_STREQ(kOutcomeTextFormat, "%d %d %d %d %d");
  const char* const names[][2] = {{"outcomeDownloadSeen", "outcome_download_seen"},
                                  {"outcomePayloadSeen", "outcome_payload_seen"},
                                  {"outcomePercent", "outcome_percent"},
                                  {"outcomeCompleted", "outcome_completed"},
                                  {"outcomeInstallLaunched", "outcome_install_launched"}};
  for (std::size_t i = 0; i < kOutcomeValues; ++i) {
    EXPECT_STREQ(kOutcomeValueLayouts[i].name, names[i][0]);
    EXPECT_STREQ(kOutcomeValueLayouts[i].column, names[i][1]);
  }
  char text[kOutcomeTextBufferBytes];
  const int values[kOutcomeValues] = {1, 1, 37, 0, 0};
  EXPECT_EQ(FormatOutcomeValues(text, sizeof text, values), 10);
  EXPECT_STREQ(text, "1 1 37 0 0");
  long parsed[kOutcomeValues];
  ASSERT_TRUE(ParseOutcomeText(reinterpret_cast<const std::uint8_t*>(text), 10, parsed));
  EXPECT_EQ(parsed[2], 37);
}

}  // namespace
