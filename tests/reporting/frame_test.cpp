// The report frame, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "reporting/report_frame.h"
#include "reporting/report_services.h"
#include "tests/reporting/report_test_state.h"

namespace {

class ReportFrame : public ::testing::Test {
 protected:
  // Fixes the machine id before each test, so that bytes 20 to 51 of a frame can be predicted.
  void SetUp() override { UseKnownMachineId(); }
};

TEST_F(ReportFrame, LengthCountsMagicItselfNameAndBothTerminators) {
  struct Case {
    std::string project;
    std::string payload;
  };
  const Case cases[] = {{"Demo", ""}, {"Elevenchars", "ninebytes"}, {"", "x"}, {"A longer project name", "1 1 100 1 0"}};
  for (const Case& c : cases) {
    UseTorrentAndProject(c.project);
    auto frame = BuildReportFrame(2, c.payload.data(), static_cast<std::uint32_t>(c.payload.size()));
    SCOPED_TRACE(c.project + " / " + c.payload);
    // 96 bytes of header, a zero after the name and a zero after the payload make 98. "Demo"
    // without a payload gives 102, and "Elevenchars" with "ninebytes" gives 98 + 11 + 9 = 118.
    std::size_t expected = 98 + c.project.size() + c.payload.size();
    ASSERT_EQ(frame.size(), expected);
    EXPECT_EQ(ReadU32(frame, 4), expected);
    EXPECT_EQ(frame[96 + c.project.size()], 0);
    EXPECT_EQ(0, std::memcmp(frame.data() + 97 + c.project.size(), c.payload.data(), c.payload.size()));
    EXPECT_EQ(frame.back(), 0);
  }
}

TEST_F(ReportFrame, ElevenByteNameAndNineBytePayloadMake118Bytes) {
  UseTorrentAndProject("Elevenchars");
  auto frame = BuildReportFrame(3, "ninebytes", 9);
  ASSERT_EQ(frame.size(), 118u);
  // 118 is 0x76, lowest byte first. Comparing raw bytes pins the byte order without relying on
  // ReadU32.
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 4, frame.begin() + 8),
            (std::vector<std::uint8_t>{0x76, 0x00, 0x00, 0x00}));
}

TEST_F(ReportFrame, StartReportEndsInTwoZeroBytes) {
  UseTorrentAndProject("Demo");
  // A null payload is accepted with size 0 and still gets its terminator: 96 + 4 + 1 + 1 = 102.
  auto frame = BuildReportFrame(1, nullptr, 0);
  ASSERT_EQ(frame.size(), 102u);
  EXPECT_EQ(0, std::memcmp(frame.data() + 96, "Demo\0\0", 6));
}

TEST_F(ReportFrame, HeaderFieldsSitAtTheirOffsets) {
  UseTorrentAndProject("Demo");
  auto frame = BuildReportFrame(3, "p", 1);
  EXPECT_EQ(0, std::memcmp(frame.data(), "QMR\0", 4));
  EXPECT_EQ(0, std::memcmp(frame.data() + 16, "KVT\0", 4));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(frame[20 + i], i) << "machine id byte " << i;
  // The torrent id field is 32 bytes wide but the info-hash has only 20 (0xA0 to 0xB3 here), so
  // bytes 72 to 83 must be zero.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(frame[52 + i], 0xA0 + i) << "info-hash byte " << i;
  for (int i = 20; i < 32; ++i) EXPECT_EQ(frame[52 + i], 0) << "torrent id padding " << i;
  // The locale depends on the environment the test runs in, so it is compared with the function's
  // own result and not with a fixed number.
  EXPECT_EQ(ReadU32(frame, 84), UserDefaultLcid());
  EXPECT_EQ(ReadU32(frame, 88), 1u);
  // The first argument of BuildReportFrame lands at offset 92 as four bytes, lowest first.
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 92, frame.begin() + 96),
            (std::vector<std::uint8_t>{0x03, 0x00, 0x00, 0x00}));
}

TEST_F(ReportFrame, EmptyProjectNamePutsItsZeroAt96AndThePayloadAt97) {
  UseTorrentAndProject("");
  auto frame = BuildReportFrame(2, "abc", 3);
  ASSERT_EQ(frame.size(), 101u);
  EXPECT_EQ(frame[96], 0);
  // Four bytes are compared so that the payload's terminator at offset 100, the last byte of the
  // frame, is checked too.
  EXPECT_EQ(0, std::memcmp(frame.data() + 97, "abc\0", 4));
}

TEST_F(ReportFrame, PayloadWithZeroBytesIsCarriedWhole) {
  UseTorrentAndProject("Demo");
  const std::uint8_t payload[] = {0, 0, 7, 0, 9, 0};
  auto frame = BuildReportFrame(3, payload, sizeof payload);
  // The payload's length comes from the size argument and not from its first zero: 98 + 4 + 6 =
  // 108 bytes, with the payload at 96 + 4 + 1 = 101.
  ASSERT_EQ(frame.size(), 98u + 4 + sizeof payload);
  EXPECT_EQ(0, std::memcmp(frame.data() + 101, payload, sizeof payload));
}

TEST_F(ReportFrame, TwoFramesDifferOnlyInTheirNonce) {
  UseTorrentAndProject("Demo");
  auto first = BuildReportFrame(3, "same", 4);
  auto second = BuildReportFrame(3, "same", 4);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(std::vector<std::uint8_t>(first.begin() + 8, first.begin() + 16),
            std::vector<std::uint8_t>(second.begin() + 8, second.begin() + 16));
  // With the nonce at bytes 8 to 15 made equal, the whole-frame comparison shows that nothing else
  // varies between two calls.
  std::copy(first.begin() + 8, first.begin() + 16, second.begin() + 8);
  EXPECT_EQ(first, second);
}

// Without a cryptographic source the frames still carry nonces of their own.
TEST(FallbackNonce, DiffersFromFrameToFrame) {
  std::uint8_t a[8], b[8], c[8];
  FallbackNonce(a);
  FallbackNonce(b);
  // In calls this close together a value taken only from a coarse clock could repeat, so
  // neighbours are compared.
  FallbackNonce(c);
  EXPECT_NE(0, std::memcmp(a, b, 8));
  EXPECT_NE(0, std::memcmp(b, c, 8));
}

}  // namespace
