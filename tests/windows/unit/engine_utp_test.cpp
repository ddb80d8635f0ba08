// The engine's uTP receive window, as our build of it handles it: a receiver that
// told its sender the window was smaller than a packet must tell it again when its
// reader makes room. The sender holds back while the window is below a packet and
// all its data is acked, so without that packet both ends wait for the reader's
// keep-alive a minute later (the stalls seen under Wine with seeders that connect in
// over uTP). The library's uTP layer is driven by hand here, without a network: the
// packets it is given come from this file, the packets it sends are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "libtorrent/aux_/session_settings.hpp"
#include "libtorrent/aux_/socket_type.hpp"
#include "libtorrent/aux_/utp_socket_manager.hpp"
#include "libtorrent/aux_/utp_stream.hpp"
#include "libtorrent/io_context.hpp"
#include "libtorrent/performance_counters.hpp"

namespace {

namespace lt = libtorrent;

// Packet types and the header layout (all fields big-endian):
// type<<4|version, extension, connection id, timestamp, timestamp difference,
// window, sequence number, acknowledgement number.
constexpr int kData = 0;
constexpr int kState = 2;
constexpr int kSyn = 4;
constexpr std::size_t kHeaderSize = 20;

constexpr int kReceiveBuffer = 1024 * 1024;  // the engine's uTP receive buffer
constexpr int kPayload = 1400;
// The smallest payload the engine puts in a packet is above this (its MTU floor,
// 576 bytes less the IP and UDP headers), so a window this small is below a packet
// however its path MTU search went.
constexpr int kBelowAnyPacket = 100;

struct Sent {
  int type;
  std::uint32_t window;
  std::uint16_t seq;
  std::uint16_t ack;
};

std::uint32_t Big(const char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

void PutBig(std::vector<char>& out, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
}

std::vector<char> Packet(int type, std::uint16_t connection, std::uint16_t seq, std::uint16_t ack, int payload) {
  std::vector<char> p(kHeaderSize + static_cast<std::size_t>(payload), 'x');
  p[0] = static_cast<char>(type << 4 | 1);
  p[1] = 0;
  PutBig(p, 2, connection, 2);
  PutBig(p, 4, 0, 4);  // no timestamp: no delay sample
  PutBig(p, 8, 0, 4);
  PutBig(p, 12, kReceiveBuffer, 4);  // the sender's own window, wide open
  PutBig(p, 16, seq, 2);
  PutBig(p, 18, ack, 2);
  return p;
}

// One uTP connection coming in from a peer that this fixture plays: the engine's
// socket manager with a send function that records, and the stream it hands over.
class EngineUtp : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<lt::aux::utp_socket_manager>(
        [this](std::weak_ptr<lt::aux::utp_socket_interface>, const lt::udp::endpoint&, lt::span<const char> p,
               lt::error_code&, lt::udp_send_flags_t) {
          ASSERT_GE(p.size(), static_cast<std::ptrdiff_t>(kHeaderSize));
          sent_.push_back({static_cast<unsigned char>(p[0]) >> 4, Big(p.data() + 12, 4),
                           static_cast<std::uint16_t>(Big(p.data() + 16, 2)),
                           static_cast<std::uint16_t>(Big(p.data() + 18, 2))});
        },
        [this](lt::aux::socket_type s) { accepted_.emplace(std::move(s)); }, ios_, settings_, counters_, nullptr);

    Deliver(Packet(kSyn, kPeerReceiveId, kFirstSeq, 0, 0));
    ASSERT_TRUE(accepted_.has_value());
    stream_ = boost::get<lt::aux::utp_stream>(&*accepted_);
    ASSERT_NE(stream_, nullptr);
    ASSERT_EQ(sent_.size(), 1u);
    ASSERT_EQ(sent_[0].type, kState);
    ASSERT_EQ(sent_[0].ack, kFirstSeq);
    theirSeq_ = sent_[0].seq;
    nextSeq_ = kFirstSeq + 1;
  }

  void TearDown() override {
    accepted_.reset();  // the stream goes first: it may still send through the manager
    manager_.reset();
  }

  // One packet in one round of the UDP socket: the engine sends its deferred
  // acknowledgement when the socket has been drained.
  void Deliver(const std::vector<char>& p) {
    ASSERT_TRUE(manager_->incoming_packet({}, kPeer, {p.data(), static_cast<std::ptrdiff_t>(p.size())}));
    manager_->socket_drained();
  }

  // A DATA packet, next in order, acking the receiver's side (it sent no data).
  void SendData(int payload) {
    Deliver(Packet(kData, kPeerReceiveId + 1, nextSeq_, static_cast<std::uint16_t>(theirSeq_ - 1), payload));
    lastSeq_ = nextSeq_++;
  }

  // Sends as a sender honouring the advertised window would, until the window is
  // below any packet; each DATA must be acked with the window it left.
  void FillWindow() {
    std::uint32_t window = kReceiveBuffer;
    for (int i = 0; i < kReceiveBuffer / kPayload + 2 && window >= kBelowAnyPacket; ++i) {
      const std::size_t before = sent_.size();
      SendData(static_cast<int>(std::min<std::uint32_t>(kPayload, window - kBelowAnyPacket + 1)));
      ASSERT_EQ(sent_.size(), before + 1);
      ASSERT_EQ(sent_.back().type, kState);
      ASSERT_EQ(sent_.back().ack, lastSeq_);
      window = sent_.back().window;
    }
    ASSERT_LT(window, static_cast<std::uint32_t>(kBelowAnyPacket));
  }

  // The reader takes up to `size` bytes; returns how many it got.
  std::size_t Read(std::size_t size) {
    std::vector<char> buffer(size);
    std::optional<std::size_t> got;
    stream_->async_read_some(boost::asio::buffer(buffer),
                             [&got](const lt::error_code& ec, std::size_t n) { got = ec ? 0 : n; });
    ios_.restart();
    ios_.run();
    return got.value_or(0);
  }

  static constexpr std::uint16_t kPeerReceiveId = 0x4242;
  static constexpr std::uint16_t kFirstSeq = 1000;
  const lt::udp::endpoint kPeer{lt::make_address_v4("127.0.0.2"), 6881};

  std::vector<Sent> sent_;
  lt::io_context ios_;
  lt::aux::session_settings settings_;
  lt::counters counters_;
  std::unique_ptr<lt::aux::utp_socket_manager> manager_;
  std::optional<lt::aux::socket_type> accepted_;
  lt::aux::utp_stream* stream_ = nullptr;
  std::uint16_t theirSeq_ = 0;
  std::uint16_t nextSeq_ = 0;
  std::uint16_t lastSeq_ = 0;
};

TEST_F(EngineUtp, ReadThatReopensAClosedWindowTellsTheSender) {
  FillWindow();
  const std::uint32_t closed = sent_.back().window;

  // Room for less than a packet: nothing to tell yet.
  std::size_t before = sent_.size();
  ASSERT_EQ(Read(kBelowAnyPacket / 2), static_cast<std::size_t>(kBelowAnyPacket / 2));
  EXPECT_EQ(sent_.size(), before);

  // Room for packets again: one acknowledgement of the last DATA with the open window.
  before = sent_.size();
  const std::size_t rest = static_cast<std::size_t>(kReceiveBuffer) - closed - kBelowAnyPacket / 2;
  ASSERT_EQ(Read(kReceiveBuffer), rest);
  ASSERT_EQ(sent_.size(), before + 1) << "no window update after the read";
  EXPECT_EQ(sent_.back().type, kState);
  EXPECT_EQ(sent_.back().ack, lastSeq_);
  EXPECT_EQ(sent_.back().window, static_cast<std::uint32_t>(kReceiveBuffer));

  // Once told, the sender sends again, and reads of an open window add nothing.
  SendData(kPayload);
  before = sent_.size();
  ASSERT_EQ(Read(kPayload), static_cast<std::size_t>(kPayload));
  EXPECT_EQ(sent_.size(), before);
}

// The update is for a closed window only: a packet for every read of a connection
// that flows would double the packets a download sends.
TEST_F(EngineUtp, ReadsOfAnOpenWindowSendNothing) {
  for (int i = 0; i < 8; ++i) SendData(kPayload);
  ASSERT_GT(sent_.back().window, static_cast<std::uint32_t>(kPayload));
  const std::size_t before = sent_.size();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Read(kPayload), static_cast<std::size_t>(kPayload));
  EXPECT_EQ(sent_.size(), before);
}

}  // namespace
