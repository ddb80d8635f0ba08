// The report format end to end against bytes recorded once: the frames the program
// builds from fixed inputs, the JSON line the collector makes of them and the
// store's table. A change to any of them is a change of the protocol or of the
// store's schema, which a maker's collectors and databases would have to follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/frame_check.h"
#include "collector/report_json.h"
#include "collector/report_store.h"
#include "collector/store_database.h"
#include "reporting/outcome_report.h"
#include "reporting/report_frame.h"
#include "reporting/statistics_report.h"
#include "tests/reporting/report_frames.h"
#include "tests/reporting/report_test_state.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the high four bits of each byte first, so 0xE9 becomes "e9". The digits are lower case
// because the recorded strings are, and the comparison is of text.
std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The nonce and the locale differ from run to run and machine to machine: fixed here.
Bytes Steady(Bytes frame) {
  // Bytes 8 to 15 hold the nonce, which becomes c0c1c2c3c4c5c6c7. at() throws on a frame too short
  // to hold these fields, where [] would write past its end.
  for (int i = 0; i < 8; ++i) frame.at(8 + i) = static_cast<std::uint8_t>(0xC0 + i);
  // The locale is stored lowest byte first, so 0x0409 goes into bytes 84 to 87 as 09 04 00 00.
  for (int i = 0; i < 4; ++i) frame.at(84 + i) = static_cast<std::uint8_t>(0x0409 >> (8 * i));
  return frame;
}

// The snapshot with a different value in every field, and a web seed.
Bytes StatisticsPayload() {
  std::vector<peer_info> peers;
  // The 5000000 bytes given here come back as webSeedBytes in the recorded JSON, and as 404b4c
  // followed by zeros in the recorded frame.
  peers.push_back({"URL seed @ seed.example", {}, 5000000, 0.0f, true});
  // The vector must have its full size before the next call, which writes through a bare pointer
  // and cannot make it grow.
  Bytes payload(kStatisticsPayloadBytes);
  BuildStatisticsPayload(SnapshotWithEveryField(), true, true, peers, payload.data());
  return payload;
}

// Recorded from the program and the collector before the format was given a library of its own.
const char kStartHex[] =
    "514d520066000000c0c1c2c3c4c5c6c74b565400000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d"
    "1e1fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b300000000000000000000000009040000010000000100000044656d6f"
    "0000";
// The second field, 7c000000, is the whole length, 124: 96 bytes before the project, 16 of project
// and a zero byte, 10 of payload and a zero byte. The project's e9 stays the single byte it was
// given as.
const char kOutcomeHex[] =
    "514d52007c000000c0c1c2c3c4c5c6c74b565400000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d"
    "1e1fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3000000000000000000000000090400000100000002000000436166e9"
    "20456c6576656e6368617273003120312033372030203000";
// The length 0x14e is 334: 96 bytes, 12 of project and a zero, 224 of payload and a zero. The
// payload is binary and full of zero bytes, so its end has to come from the length and not from a
// search for a zero.
const char kStatisticsHex[] =
    "514d52004e010000c0c1c2c3c4c5c6c74b565400000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d"
    "1e1fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b30000000000000000000000000904000001000000030000005a656e64"
    "72656c2044656d6f00d8000000010000000100000000000000404b4c000000000000000000000000000100000010e9d73e09"
    "080706050403000200000000000000030000000000000004000000000000000500000000000000060000000000000000807a"
    "480000c03f00002040000060400b0000000c000000ffffffff0e0000000f0000001000000011000000120000001300000000"
    "0000000000c08f000000000000dc5401000000000080bf004000001700000018000000ffffffffc80000001b000000000000"
    "001c000000000000001d0000001e0000001f000000ffffffff010000000000000000";
// The nonce is printed in the order of its bytes in the frame, not as a little-endian number. The
// machine id is in upper case while the nonce and torrent id are in lower case, and the test holds
// the collector to that difference. An empty payload adds no further object after payloadLength.
const char kStartJson[] =
    "{\"time\":1700000000.250,\"listen\":\"127.0.0.1:7454\",\"peer\":\"127.0.0.1:40000\",\"answered\":tru"
    "e,\"kind\":\"start\",\"kindValue\":1,\"frameLength\":102,\"nonce\":\"c0c1c2c3c4c5c6c7\",\"machineId\""
    ":\"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\",\"torrentId\":\"a0a1a2a3a4a5a6"
    "a7a8a9aaabacadaeafb0b1b2b3000000000000000000000000\",\"locale\":1033,\"fixed\":1,\"project\":\"Demo\""
    ",\"payloadLength\":0}";
// The frame's single byte e9 has become the UTF-8 pair C3 A9 here. The payload appears twice, once
// unchanged as text and once split into its five numbers, so "1 1 37 0 0" gives an outcomePercent
// of 37.
const char kOutcomeJson[] =
    "{\"time\":1700000000.250,\"listen\":\"127.0.0.1:7454\",\"peer\":\"127.0.0.1:40000\",\"answered\":tru"
    "e,\"kind\":\"outcome\",\"kindValue\":2,\"frameLength\":124,\"nonce\":\"c0c1c2c3c4c5c6c7\",\"machineI"
    "d\":\"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\",\"torrentId\":\"a0a1a2a3a4a"
    "5a6a7a8a9aaabacadaeafb0b1b2b3000000000000000000000000\",\"locale\":1033,\"fixed\":1,\"project\":\"Ca"
    "f\xC3\xA9 Elevenchars\",\"payloadLength\":10,\"text\":\"1 1 37 0 0\",\"outcome\":{\"outcomeDownloadS"
    "een\":1,\"outcomePayloadSeen\":1,\"outcomePercent\":37,\"outcomeCompleted\":0,\"outcomeInstallLaunch"
    "ed\":0}}";
// Several values are chosen to expose a wrong width or byte order. total_download is
// 0x0003040506070809, whose bytes all differ; total_wanted_done does not fit a signed 32-bit
// number, and total_wanted, 5718671360, does not fit 32 bits at all. The -1 values show that the
// sign is kept.
const char kStatisticsJson[] =
    "{\"time\":1700000000.250,\"listen\":\"127.0.0.1:7454\",\"peer\":\"127.0.0.1:40000\",\"answered\":tru"
    "e,\"kind\":\"statistics\",\"kindValue\":3,\"frameLength\":334,\"nonce\":\"c0c1c2c3c4c5c6c7\",\"machi"
    "neId\":\"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\",\"torrentId\":\"a0a1a2a3"
    "a4a5a6a7a8a9aaabacadaeafb0b1b2b3000000000000000000000000\",\"locale\":1033,\"fixed\":1,\"project\":\""
    "Zendrel Demo\",\"payloadLength\":224,\"statistics\":{\"recordLength\":216,\"forced\":1,\"webSeedActi"
    "ve\":1,\"reserved\":0,\"webSeedBytes\":5000000,\"ownBlockBytes\":0,\"paused\":1,\"progress\":0.42170"
    "0001,\"total_download\":848844552603657,\"total_upload\":2,\"total_payload_download\":3,\"total_payl"
    "oad_upload\":4,\"total_failed_bytes\":5,\"total_redundant_bytes\":6,\"download_rate\":256512,\"uploa"
    "d_rate\":1.5,\"download_payload_rate\":2.5,\"upload_payload_rate\":3.5,\"num_seeds\":11,\"num_peers\""
    ":12,\"num_complete\":-1,\"num_incomplete\":14,\"list_seeds\":15,\"list_peers\":16,\"connect_candidat"
    "es\":17,\"num_pieces\":18,\"total_done\":19,\"total_wanted_done\":2411724800,\"total_wanted\":571867"
    "1360,\"distributed_copies\":-1,\"block_size\":16384,\"num_uploads\":23,\"num_connections\":24,\"uplo"
    "ads_limit\":-1,\"connections_limit\":200,\"all_time_upload\":27,\"all_time_download\":28,\"active_ti"
    "me\":29,\"seeding_time\":30,\"seed_rank\":31,\"last_scrape\":-1,\"has_incoming\":1,\"padding\":0}}";
// SQLite keeps the statement's text, so column order, spacing and type names all count in the
// comparison. UNIQUE (machine_id, nonce) is what lets the store recognise a frame that is sent a
// second time.
const char kReportsTableSql[] =
    "CREATE TABLE reports (id INTEGER PRIMARY KEY, received_at DOUBLE PRECISION NOT NULL, listen TEXT NOT"
    " NULL, peer TEXT NOT NULL, kind BIGINT NOT NULL, kind_name TEXT NOT NULL, nonce TEXT NOT NULL, machi"
    "ne_id TEXT NOT NULL, torrent_id TEXT NOT NULL, locale BIGINT NOT NULL, fixed_value BIGINT NOT NULL, "
    "project TEXT NOT NULL, project_bytes BLOB NOT NULL, payload_length BIGINT NOT NULL, outcome_text TEX"
    "T, outcome_download_seen BIGINT, outcome_payload_seen BIGINT, outcome_percent BIGINT, outcome_comple"
    "ted BIGINT, outcome_install_launched BIGINT, record_length BIGINT, forced BIGINT, web_seed_active BI"
    "GINT, reserved BIGINT, web_seed_bytes BIGINT, own_block_bytes BIGINT, paused BIGINT, progress DOUBLE"
    " PRECISION, total_download BIGINT, total_upload BIGINT, total_payload_download BIGINT, total_payload"
    "_upload BIGINT, total_failed_bytes BIGINT, total_redundant_bytes BIGINT, download_rate DOUBLE PRECIS"
    "ION, upload_rate DOUBLE PRECISION, download_payload_rate DOUBLE PRECISION, upload_payload_rate DOUBL"
    "E PRECISION, num_seeds BIGINT, num_peers BIGINT, num_complete BIGINT, num_incomplete BIGINT, list_se"
    "eds BIGINT, list_peers BIGINT, connect_candidates BIGINT, num_pieces BIGINT, total_done BIGINT, tota"
    "l_wanted_done BIGINT, total_wanted BIGINT, distributed_copies DOUBLE PRECISION, block_size BIGINT, n"
    "um_uploads BIGINT, num_connections BIGINT, uploads_limit BIGINT, connections_limit BIGINT, all_time_"
    "upload BIGINT, all_time_download BIGINT, active_time BIGINT, seeding_time BIGINT, seed_rank BIGINT, "
    "last_scrape BIGINT, has_incoming BIGINT, padding BIGINT, frame BLOB NOT NULL, UNIQUE (machine_id, no"
    "nce))";

// A frame built afresh beside the hex text recorded for it; the name only labels a failure.
struct Golden {
  const char* name;
  Bytes frame;
  const char* hex;
};

std::vector<Golden> GoldenFrames() {
  // Steady leaves the machine id alone, so it has to be fixed before any frame is built.
  UseKnownMachineId();
  std::vector<Golden> frames;
  // BuildReportFrame takes no project argument and reads the one set here, so each of these calls
  // must come before the frame it is meant for.
  UseTorrentAndProject("Demo");
  frames.push_back({"start", Steady(BuildReportFrame(1, nullptr, 0)), kStartHex});
  UseTorrentAndProject("Caf\xe9 Elevenchars");
  // The 10 counts the characters of the text without its closing zero. In the project name above,
  // the space after \xe9 also ends the escape; an E directly behind it would be read as another
  // hex digit.
  frames.push_back({"outcome", Steady(BuildReportFrame(2, "1 1 37 0 0", 10)), kOutcomeHex});
  Bytes statistics = StatisticsPayload();
  UseTorrentAndProject("Zendrel Demo");
  frames.push_back({"statistics", Steady(BuildReportFrame(3, statistics.data(), kStatisticsPayloadBytes)),
                    kStatisticsHex});
  return frames;
}

TEST(WireBytes, TheProgramsFramesAreTheRecordedOnes) {
  for (const Golden& g : GoldenFrames()) EXPECT_EQ(Hex(g.frame), g.hex) << g.name;
}

TEST(WireBytes, TheCollectorsLinesAreTheRecordedOnes) {
  // A quarter of a second is exact in a double, so the line's time prints as 1700000000.250
  // without a rounding error.
  const ReceivedFrom from{"127.0.0.1:7454", "127.0.0.1:40000", true, 1700000000.25};
  std::vector<Golden> frames = GoldenFrames();
  // Matched to the frames by position: start, outcome, statistics. A frame added to GoldenFrames
  // needs its line here at the same place, or the loop reads past the end of this array.
  const char* const lines[] = {kStartJson, kOutcomeJson, kStatisticsJson};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // An empty string means the frame has no fault. ASSERT leaves the test otherwise, so
    // ReportJson is handed only frames that passed this check.
    ASSERT_EQ(FrameFault(frames[i].frame), "") << frames[i].name;
    EXPECT_EQ(ReportJson(frames[i].frame, from), lines[i]) << frames[i].name;
  }
}

TEST(WireBytes, TheStoresTableIsTheRecordedOne) {
  TempDir dir;
  Database db;
  std::string why;
  ASSERT_TRUE(OpenDatabase(dir / "reports.db", &db, &why)) << why;
  ASSERT_TRUE(CreateReportTable(db, &why)) << why;
  std::vector<SqlRow> rows;
  ASSERT_TRUE(RunSql(db, "SELECT sql FROM sqlite_master WHERE name = 'reports'", {}, &rows, &why)) << why;
  // Closed before the checks below, since a failing ASSERT returns at once and would skip it, and
  // before the temporary folder goes away.
  CloseDatabase(db);
  ASSERT_EQ(rows.size(), 1u);
  // A NULL would turn into an empty string and fail the comparison with a readable message.
  EXPECT_EQ(rows[0][0].value_or(""), kReportsTableSql);
}

}  // namespace
