// The statistics record, when statistics reports go out, and the outcome text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "deployment_settings.h"
#include "driver/web_seed_policy.h"
#include "reporting/outcome_report.h"
#include "reporting/statistics_report.h"
#include "driver/statistics_schedule.h"
#include "tests/reporting/frame_server.h"
#include "tests/reporting/report_frames.h"
#include "tests/reporting/report_test_state.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_engine.h"

namespace {

// The address is given as a number and stored highest byte first: 0xC0000201 becomes 192.0.2.1.
// This lets tests write block addresses as base plus an offset.
peer_info V4Peer(const std::string& client, std::uint32_t hostOrder, std::int64_t received) {
  peer_info p{};
  p.client = client;
  p.ip.isV4 = true;
  for (int i = 0; i < 4; ++i) p.ip.bytes[i] = static_cast<std::uint8_t>(hostOrder >> (24 - 8 * i));
  p.ip.port = 6881;
  p.total_download = received;
  return p;
}

// An IPv6 peer whose first bytes look like an address inside the block.
peer_info WebSeed(peer_info p) {
  p.web_seed_connection = true;
  return p;
}

// An IPv6 peer whose first bytes look like an address inside the block.
peer_info V6Peer(std::int64_t received) {
  // Built as an IPv4 peer at base + 1 and then switched, so only the isV4 flag keeps its bytes out
  // of the own-block sum.
  peer_info p = V4Peer("v6 client", ZENDREL_OWN_ADDRESS_BLOCK_BASE + 1, received);
  p.ip.isV4 = false;
  return p;
}

// Builds the record in a buffer with eight guard bytes of 0xEE behind it, checks that they
// survive, and cuts them off. The web-seed flag comes from the global webSeedActive, so a test
// sets that before calling.
std::vector<std::uint8_t> Payload(const torrent_status& status, bool force, const std::vector<peer_info>& peers) {
  std::vector<std::uint8_t> payload(kStatisticsPayloadBytes + 8, 0xEE);
  BuildStatisticsPayload(status, force, webSeedActive, peers, payload.data());
  for (std::size_t i = kStatisticsPayloadBytes; i < payload.size(); ++i) EXPECT_EQ(payload[i], 0xEE) << "past the end";
  payload.resize(kStatisticsPayloadBytes);
  return payload;
}

std::int64_t Field(const std::vector<std::uint8_t>& payload, StatisticsField field) {
  return StatisticsInteger(payload.data(), StatisticsFieldOf(field));
}

class StatisticsPayload : public ::testing::Test {
 protected:
  // The flag is a global that Payload reads, so it is reset on both sides of a test; otherwise the
  // test that sets it would change the records of later ones.
  void SetUp() override { webSeedActive = false; }
  void TearDown() override { webSeedActive = false; }
};

TEST_F(StatisticsPayload, WebSeedAndOwnBlockBytesAreSummedOverOpenConnections) {
  const std::uint32_t base = ZENDREL_OWN_ADDRESS_BLOCK_BASE;
  std::vector<peer_info> peers = {
      WebSeed(V4Peer("URL seed @ seed.example", 0xC0000201, 5000000)),
      WebSeed(V4Peer("URL seed @ 127.0.0.10 (nginx)", base + 10, 7)),  // inside the block: still a web seed
      V4Peer("LT/0.14.7.0", base + 5, 1000),
      V4Peer("LT/0.14.7.0", base + 2047, 2000),
      V4Peer("LT/0.14.7.0", base + 2048, 40000),    // just past the block
      V4Peer("LT/0.14.7.0", base - 1, 50000),       // just before it
      WebSeed(V4Peer("URL seed@ nospace", base + 6, 60000)),  // not the web-seed prefix: an own-block peer
      V4Peer("URL seed @ seed.example", base + 7, 300000),    // a BitTorrent peer by that name: likewise
      V6Peer(70000),
  };
  auto payload = Payload(torrent_status{}, false, peers);
  EXPECT_EQ(Field(payload, StatisticsField::webSeedBytes), 5000007);
  EXPECT_EQ(Field(payload, StatisticsField::ownBlockBytes), 363000);
  EXPECT_EQ(Field(Payload(torrent_status{}, false, {}), StatisticsField::webSeedBytes), 0);
  EXPECT_EQ(Field(Payload(torrent_status{}, false, {}), StatisticsField::ownBlockBytes), 0);
}

TEST_F(StatisticsPayload, TheExampleOfFiveMillionAndThreeThousand) {
  const std::uint32_t base = ZENDREL_OWN_ADDRESS_BLOCK_BASE;
  auto payload = Payload(torrent_status{}, false,
                         {WebSeed(V4Peer("URL seed @ seed.example", base + 9, 5000000)), V4Peer("A", base + 1, 1000),
                          V4Peer("B", base + 2, 2000)});
  EXPECT_EQ(Field(payload, StatisticsField::webSeedBytes), 5000000);
  EXPECT_EQ(Field(payload, StatisticsField::ownBlockBytes), 3000);
}

TEST_F(StatisticsPayload, EveryFieldSitsAtItsOffsetWithItsWidth) {
  torrent_status s = SnapshotWithEveryField();
  s.num_incomplete = -1;
  webSeedActive = true;
  auto p = Payload(s, true, {});

  // Every field of the record once, by name; the field table's offsets and types are
  // pinned apart (wire_format_test.cpp).
  using F = StatisticsField;
  struct Expected {
    F field;
    std::int64_t integer;
    float real;
  };
  const Expected expected[] = {
      {F::recordLength, 216, 0},         {F::forced, 1, 0},
      {F::webSeedActive, 1, 0},          {F::reserved, 0, 0},
      {F::webSeedBytes, 0, 0},           {F::ownBlockBytes, 0, 0},
      {F::paused, 1, 0},                 {F::progress, 0, 0.4217f},
      {F::total_download, 0x0003040506070809, 0}, {F::total_upload, 2, 0},
      {F::total_payload_download, 3, 0}, {F::total_payload_upload, 4, 0},
      {F::total_failed_bytes, 5, 0},     {F::total_redundant_bytes, 6, 0},
      {F::download_rate, 0, 256512.0f},  {F::upload_rate, 0, 1.5f},
      {F::download_payload_rate, 0, 2.5f}, {F::upload_payload_rate, 0, 3.5f},
      {F::num_seeds, 11, 0},             {F::num_peers, 12, 0},
      {F::num_complete, -1, 0},          {F::num_incomplete, -1, 0},
      {F::list_seeds, 15, 0},            {F::list_peers, 16, 0},
      {F::connect_candidates, 17, 0},    {F::num_pieces, 18, 0},
      {F::total_done, 19, 0},            {F::total_wanted_done, 2411724800, 0},
      {F::total_wanted, 5718671360, 0},  {F::distributed_copies, 0, -1.0f},
      {F::block_size, 16384, 0},         {F::num_uploads, 23, 0},
      {F::num_connections, 24, 0},       {F::uploads_limit, -1, 0},
      {F::connections_limit, 200, 0},    {F::all_time_upload, 27, 0},
      {F::all_time_download, 28, 0},     {F::active_time, 29, 0},
      {F::seeding_time, 30, 0},          {F::seed_rank, 31, 0},
      {F::last_scrape, -1, 0},           {F::has_incoming, 1, 0},
      {F::padding, 0, 0},
  };
  ASSERT_EQ(std::size(expected), kStatisticsFieldCount);
  for (const Expected& e : expected) {
    const StatisticsFieldLayout& field = StatisticsFieldOf(e.field);
    if (field.type == WireType::F32)
      EXPECT_EQ(StatisticsReal(p.data(), field), e.real) << field.name;
    else
      EXPECT_EQ(StatisticsInteger(p.data(), field), e.integer) << field.name;
  }
  // Little-endian on the wire: the low byte first; -1 as four bytes FF.
  std::size_t totalDownload = StatisticsFieldOf(F::total_download).offset;
  EXPECT_EQ(p[totalDownload], 0x09);
  EXPECT_EQ(p[totalDownload + 6], 0x03);
  std::size_t numComplete = StatisticsFieldOf(F::num_complete).offset;
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + numComplete, p.begin() + numComplete + 4),
            std::vector<std::uint8_t>(4, 0xFF));
}

TEST_F(StatisticsPayload, ZeroSnapshotGivesOnlyTheRecordLengthAndFlags) {
  auto p = Payload(torrent_status{}, false, {});
  EXPECT_EQ(Field(p, StatisticsField::recordLength), 216);
  for (std::size_t i = StatisticsFieldOf(StatisticsField::forced).offset; i < p.size(); ++i)
    EXPECT_EQ(p[i], 0) << "offset " << i;
}

// Statistics reports through the real delivery to a server on loopback, with the
// clock and the engine scripted.
class StatisticsTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    UseKnownMachineId();
    UseTorrentAndProject("Demo");
    ResetFakeEngine();
    webSeedActive = false;
    // Zero lies far more than 300 seconds before the scripted times, so the first unforced call in
    // a test is due at once.
    lastStatisticsReportTime = 0;
    server = std::make_unique<FrameServer>("127.0.0.1", 0, ServerMode::Acknowledge);
    // Must be filled before a report goes out, or the name resolves to no addresses. All four
    // server entries lead to the same FrameServer, so whichever one the delivery picks, the frame
    // arrives there.
    fakeHosts = {{"report", {"127.0.0.1"}}};
    UseFakeReportServers({{"report", server->port()}, {"report", server->port()}, {"report", server->port()},
                          {"report", server->port()}});
  }

  // The forced field of each statistics report received, in arrival order.
  std::vector<std::uint32_t> ForcedFields(std::size_t expected) {
    EXPECT_TRUE(server->WaitForConnections(expected, 30));
    std::vector<std::uint32_t> forced;
    for (const ServedConnection& c : server->Connections()) {
      EXPECT_EQ(ReadU32(c.received, kFrameKindAt), 3u);
      EXPECT_EQ(c.received.size(), ReportFrameLength(4, kStatisticsPayloadBytes));
      forced.push_back(ReadU32(c.received, StatisticsFieldOffset(c.received, StatisticsField::forced)));
    }
    return forced;
  }

  std::unique_ptr<FrameServer> server;
};

TEST_F(StatisticsTiming, FirstCallSendsThenOnlyAfterMoreThan300SecondsOrWhenForced) {
  const std::int64_t t0 = 1700000000;
  struct Step {
    std::int64_t at;
    bool force;
    bool sends;
  };
  // Exactly 300 seconds is not enough: +300 stays silent and +301 sends. The forced report at +311
  // restarts the interval, so +611 is again exactly 300 later and silent, and +612 sends.
  const Step steps[] = {
      {t0, false, true},        {t0 + 1, false, false},  {t0 + 300, false, false}, {t0 + 301, false, true},
      {t0 + 311, true, true},   {t0 + 611, false, false}, {t0 + 612, false, true},
  };
  std::size_t sent = 0;
  std::vector<std::uint32_t> expectedForced;
  for (const Step& step : steps) {
    fakeNow = step.at;
    std::int64_t before = lastStatisticsReportTime;
    SendStatisticsReport(fakeStatus, step.force);
    if (step.sends) {
      ++sent;
      expectedForced.push_back(step.force ? 1 : 0);
      // One at a time, so that they arrive in order.
      ASSERT_TRUE(server->WaitForConnections(sent, 30)) << "at +" << step.at - t0;
    }
    EXPECT_EQ(lastStatisticsReportTime, step.sends ? step.at : before) << "at +" << step.at - t0;
    // The engine is asked for its peers once per report sent, so a call that sends nothing must
    // not ask.
    EXPECT_EQ(CountFakeEngineCalls("get_peer_info"), static_cast<int>(sent)) << "at +" << step.at - t0;
  }
  EXPECT_EQ(ForcedFields(sent), expectedForced);
}

TEST_F(StatisticsTiming, AClockSetBackPausesPeriodicReportsButNotForcedOnes) {
  fakeNow = 1700000000;
  SendStatisticsReport(fakeStatus, false);
  ASSERT_TRUE(server->WaitForConnections(1, 30));
  // The elapsed time is now -1000 seconds, which is not more than 300, so the unforced call sends
  // nothing. The forced one sends and moves lastStatisticsReportTime back to the new clock, from
  // which periodic reports can count again.
  fakeNow -= 1000;
  SendStatisticsReport(fakeStatus, false);
  SendStatisticsReport(fakeStatus, true);
  EXPECT_EQ(lastStatisticsReportTime, fakeNow);
  // The first report was waited for above, so only the forced one is still on its way and the
  // order is certain.
  EXPECT_EQ(ForcedFields(2), (std::vector<std::uint32_t>{0, 1}));
}

TEST(OutcomeText, FiveValuesWithSingleBlanks) {
  struct Case {
    bool download, payload;
    int percent;
    bool completed, launched;
    const char* text;
  };
  // The order is download seen, payload seen, percent, completed, install launched, with flags
  // written as 1 or 0.
  const Case cases[] = {
      {true, true, 100, true, false, "1 1 100 1 0"}, {false, false, 0, false, false, "0 0 0 0 0"},
      {true, true, 37, false, false, "1 1 37 0 0"},  {true, true, 100, true, true, "1 1 100 1 1"},
      {true, false, 0, false, false, "1 0 0 0 0"},
  };
  for (const Case& c : cases) {
    outcomeDownloadSeen = c.download;
    outcomePayloadSeen = c.payload;
    outcomePercent = c.percent;
    outcomeCompleted = c.completed;
    outcomeInstallLaunched = c.launched;
    char text[100];
    // The return value is the text's length without the terminator, 11 for "1 1 100 1 0".
    EXPECT_EQ(FormatOutcomeText(text, sizeof text), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(StatisticsTiming, OutcomeReportIsDeliveredBeforeItReturnsAndCarriesTheTextAlone) {
  outcomeDownloadSeen = outcomePayloadSeen = outcomeCompleted = true;
  outcomePercent = 100;
  outcomeInstallLaunched = false;
  SendOutcomeReport();
  auto answered = server->AnsweredFrames();  // no waiting: the delivery has ended
  ASSERT_EQ(answered.size(), 1u);
  const std::vector<std::uint8_t>& frame = answered[0];
  EXPECT_EQ(ReadU32(frame, kFrameKindAt), 2u);
  ASSERT_EQ(frame.size(), ReportFrameLength(4, 11));
  EXPECT_EQ(std::string(frame.begin() + PayloadOffset(frame), frame.end()), std::string("1 1 100 1 0\0", 12));
}

}  // namespace
