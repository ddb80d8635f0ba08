// The collector's connection table on a clock of the test's own: the header, read
// and store deadlines, the per-address and whole-table limits, and which
// connection a full table lets go. No case waits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/connection_table.h"

namespace {

constexpr std::uint32_t kA = 0x7F000002, kB = 0x7F000003, kC = 0x7F000004;

ConnectionTable Table(ConnectionLimits limits = {}) {
  ConnectionTable table;
  table.limits = limits;
  return table;
}

std::uint64_t Admitted(ConnectionTable* table, std::uint32_t address, double now) {
  Admission a = AdmitConnection(table, address, now);
  EXPECT_EQ(a.verdict, Verdict::Admitted);
  EXPECT_EQ(a.evicted, 0u);
  return a.id;
}

TEST(ConnectionTable, EachConnectionMeetsItsDeadlines) {
  // One connection accepted at 100 s with the default limits (header 3 s, frame
  // 20 s, store 10 s); what the table says at `at`. A deadline reached exactly holds.
  constexpr double kNever = -1;
  struct Case {
    const char* name;
    double headerAt;  // when its header came, or kNever
    double frameAt;   // when its whole frame came, or kNever
    double at;
    std::optional<Expiry> expected;
    ConnectionLimits limits = {};
  };
  ConnectionLimits headerLongerThanRead;
  headerLongerThanRead.headerSeconds = 60;
  headerLongerThanRead.readSeconds = 30;
  const Case cases[] = {
      {"silent, at its header deadline", kNever, kNever, 103.0, std::nullopt},
      {"silent, just past its header deadline", kNever, kNever, 103.001, Expiry::NoHeader},
      {"silent, long past every deadline", kNever, kNever, 500.0, Expiry::ReadTimeOut},
      {"header in time, past the header deadline", 101.0, kNever, 110.0, std::nullopt},
      {"header in at the header deadline", 103.0, kNever, 119.0, std::nullopt},
      {"header in time, at the read deadline", 101.0, kNever, 120.0, std::nullopt},
      {"header in time, frame never finished", 101.0, kNever, 120.001, Expiry::ReadTimeOut},
      {"frame in, past the read deadline", 100.0, 115.0, 120.5, std::nullopt},
      {"frame in, at the store deadline", 100.0, 105.0, 115.0, std::nullopt},
      {"frame in, not kept in time", 100.0, 105.0, 115.001, Expiry::StoreTimeOut},
      {"frame in at once, before any header deadline", kNever, 100.0, 104.0, std::nullopt},
      {"frame in just before the read deadline", 102.0, 119.9, 129.8, std::nullopt},
      {"frame in just before the read deadline, not kept", 102.0, 119.9, 130.0, Expiry::StoreTimeOut},
      {"header deadline beyond the read deadline", kNever, kNever, 159.0, Expiry::ReadTimeOut, headerLongerThanRead},
      {"header deadline beyond the read deadline, in time", kNever, kNever, 130.0, std::nullopt, headerLongerThanRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTable table = Table(c.limits);
    std::uint64_t id = Admitted(&table, kA, 100.0);
    if (c.headerAt != kNever) {
      EXPECT_TRUE(TakeExpired(&table, c.headerAt).empty());
      HeaderArrived(&table, id);
    }
    if (c.frameAt != kNever) {
      EXPECT_TRUE(TakeExpired(&table, c.frameAt).empty());
      FrameArrived(&table, id, c.frameAt);
    }
    std::vector<Expired> expired = TakeExpired(&table, c.at);
    if (!c.expected) {
      EXPECT_TRUE(expired.empty());
      EXPECT_NE(FindConnection(table, id), nullptr);
      continue;
    }
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].id, id);
    EXPECT_EQ(expired[0].why, *c.expected);
    // Taken out: not reported again, and its address has its place back.
    EXPECT_EQ(FindConnection(table, id), nullptr);
    EXPECT_TRUE(TakeExpired(&table, c.at + 1000).empty());
    EXPECT_TRUE(table.perAddress.empty());
  }
}

TEST(ConnectionTable, ASlowClientGoesWhileOthersAcceptedLaterStay) {
  ConnectionTable table = Table();
  std::uint64_t slow = Admitted(&table, kA, 0.0);
  HeaderArrived(&table, slow);  // 30 of its bytes came, and then nothing more
  std::uint64_t later = Admitted(&table, kB, 15.0);
  HeaderArrived(&table, later);
  std::uint64_t storing = Admitted(&table, kC, 19.0);
  FrameArrived(&table, storing, 19.0);
  std::vector<Expired> expired = TakeExpired(&table, 20.5);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].id, slow);
  EXPECT_EQ(expired[0].why, Expiry::ReadTimeOut);
  EXPECT_EQ(table.entries.size(), 2u);
  // Several past their deadlines at once come oldest first.
  expired = TakeExpired(&table, 100.0);
  ASSERT_EQ(expired.size(), 2u);
  EXPECT_EQ(expired[0].id, later);
  EXPECT_EQ(expired[1].id, storing);
  EXPECT_EQ(expired[1].why, Expiry::StoreTimeOut);
}

TEST(ConnectionTable, OneAddressHoldsAtMostItsLimitAndGetsAPlaceBackWhenOneCloses) {
  ConnectionLimits limits;
  limits.perAddress = 3;
  ConnectionTable table = Table(limits);
  std::vector<std::uint64_t> fromA;
  for (int i = 0; i < 3; ++i) fromA.push_back(Admitted(&table, kA, i));
  Admission fourth = AdmitConnection(&table, kA, 3.0);
  EXPECT_EQ(fourth.verdict, Verdict::AddressFull);
  EXPECT_EQ(fourth.id, 0u);
  EXPECT_EQ(table.entries.size(), 3u);
  Admitted(&table, kB, 3.0);
  Admitted(&table, kC, 3.0);

  // A place comes back with a close or an expiry.
  RemoveConnection(&table, fromA[0]);
  fromA.push_back(Admitted(&table, kA, 4.0));
  EXPECT_EQ(AdmitConnection(&table, kA, 4.0).verdict, Verdict::AddressFull);
  std::vector<Expired> expired = TakeExpired(&table, 5.5);  // no header: those of A from 1 s and 2 s
  ASSERT_EQ(expired.size(), 2u);
  EXPECT_EQ(expired[0].id, fromA[1]);
  EXPECT_EQ(expired[1].id, fromA[2]);
  EXPECT_EQ(table.perAddress.at(kA), 1u);
  Admitted(&table, kA, 5.5);
  Admitted(&table, kA, 5.5);
  EXPECT_EQ(AdmitConnection(&table, kA, 5.5).verdict, Verdict::AddressFull);
  RemoveConnection(&table, fromA[0]);  // already gone: nothing changes
  EXPECT_EQ(table.perAddress.at(kA), 3u);
  EXPECT_EQ(table.entries.size(), 5u);
}

TEST(ConnectionTable, AFullTableLetsItsOldestUnfinishedConnectionGo) {
  struct Case {
    const char* name;
    std::vector<Stage> held;  // the table's connections, oldest first, each from an address of its own
    std::vector<bool> withHeader;
    Verdict verdict;
    int evicted;  // index into held, or -1
  };
  const Case cases[] = {
      {"all idle: the oldest goes", {Stage::Reading, Stage::Reading, Stage::Reading}, {false, false, false},
       Verdict::Admitted, 0},
      {"a header is no shelter", {Stage::Reading, Stage::Reading, Stage::Reading}, {true, false, false},
       Verdict::Admitted, 0},
      {"frames with the writer stay", {Stage::Storing, Stage::Storing, Stage::Reading}, {true, true, true},
       Verdict::Admitted, 2},
      {"the oldest unfinished, not the oldest", {Stage::Storing, Stage::Reading, Stage::Reading}, {true, false, false},
       Verdict::Admitted, 1},
      {"every frame with the writer: none goes", {Stage::Storing, Stage::Storing, Stage::Storing}, {true, true, true},
       Verdict::TableFull, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionLimits limits;
    limits.total = static_cast<std::uint32_t>(c.held.size());
    ConnectionTable table = Table(limits);
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      // Accepted one second apart, from the newest address to the oldest, so
      // that neither the time nor the address order decides.
      ids.push_back(Admitted(&table, kC - static_cast<std::uint32_t>(i), static_cast<double>(i)));
      if (c.withHeader[i]) HeaderArrived(&table, ids.back());
      if (c.held[i] == Stage::Storing) FrameArrived(&table, ids.back(), static_cast<double>(i));
    }
    Admission a = AdmitConnection(&table, 0x7F000009, 5.0);
    EXPECT_EQ(a.verdict, c.verdict);
    EXPECT_EQ(table.entries.size(), c.held.size());
    if (c.evicted < 0) {
      EXPECT_EQ(a.evicted, 0u);
      EXPECT_EQ(a.id, 0u);
      continue;
    }
    EXPECT_EQ(a.evicted, ids[static_cast<std::size_t>(c.evicted)]);
    EXPECT_EQ(FindConnection(table, a.evicted), nullptr);
    EXPECT_EQ(table.perAddress.count(kC - static_cast<std::uint32_t>(c.evicted)), 0u);
    EXPECT_NE(FindConnection(table, a.id), nullptr);
  }
}

TEST(ConnectionTable, EachNewcomerToAFullTableClosesTheNextOldest) {
  // Four addresses hold every place with connections that never send a frame.
  ConnectionLimits limits;
  limits.total = 100;
  limits.perAddress = 30;
  limits.headerSeconds = limits.readSeconds = 60;
  ConnectionTable table = Table(limits);
  std::vector<std::uint64_t> idle;
  for (std::uint32_t from : {kA, kB, kC, kC + 1})
    for (int i = 0; i < 25; ++i) idle.push_back(Admitted(&table, from, 0.0));
  // A client that sends its frame at once takes the oldest one's place, is stored
  // and answered, and leaves.
  Admission first = AdmitConnection(&table, 0x7F000009, 1.0);
  EXPECT_EQ(first.verdict, Verdict::Admitted);
  EXPECT_EQ(first.evicted, idle[0]);
  FrameArrived(&table, first.id, 1.0);
  RemoveConnection(&table, first.id);
  // The place it freed is taken by one more idle connection; the next client again
  // makes room by closing the oldest.
  idle.push_back(Admitted(&table, kC + 2, 2.0));
  Admission second = AdmitConnection(&table, 0x7F00000A, 3.0);
  EXPECT_EQ(second.evicted, idle[1]);
  EXPECT_NE(FindConnection(table, idle[2]), nullptr);
  EXPECT_EQ(table.entries.size(), 100u);
  EXPECT_EQ(table.perAddress.at(kA), 23u);
}

TEST(ConnectionTable, AnAddressAtItsLimitEvictsNobody) {
  ConnectionLimits limits;
  limits.total = 2;
  limits.perAddress = 2;
  ConnectionTable table = Table(limits);
  std::uint64_t one = Admitted(&table, kA, 0.0), two = Admitted(&table, kA, 0.0);
  EXPECT_EQ(AdmitConnection(&table, kA, 1.0).verdict, Verdict::AddressFull);
  EXPECT_NE(FindConnection(table, one), nullptr);
  EXPECT_NE(FindConnection(table, two), nullptr);
  // Another address still gets in, at the oldest one's cost.
  EXPECT_EQ(AdmitConnection(&table, kB, 1.0).evicted, one);
}

}  // namespace
