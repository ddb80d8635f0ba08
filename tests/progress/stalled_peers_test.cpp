// Which silent peers are let go: only those the engine snubbed that still hold our
// requests, and only while another peer serves and has no free block left to ask for.
#include <gtest/gtest.h>

#include "driver/stalled_peers.h"

namespace {

const peer_standing kSilentHolding{true, 40, false};
const peer_standing kWaiting{false, 1, true};        // serving, in end game
const peer_standing kServingMidway{false, 30, false}; // serving, free blocks left
const peer_standing kSilentEmpty{true, 0, false};    // snubbed, but holds nothing
const peer_standing kChokingUs{false, 0, false};     // neither serves nor holds
const peer_standing kSlowButAnswering{false, 5, false};

TEST(StalledPeers, TheSilentPeersHoldingRequestsGoOnlyWhileAnotherServes) {
  struct Case {
    const char* what;
    std::vector<peer_standing> peers;
    std::vector<std::size_t> released;
  };
  const Case cases[] = {
      {"a silent peer beside one waiting for blocks", {kSilentHolding, kWaiting}, {0}},
      {"two silent peers beside one waiting", {kWaiting, kSilentHolding, kSlowButAnswering, kSilentHolding}, {1, 3}},
      {"before the end game other blocks are left", {kSilentHolding, kServingMidway, kSlowButAnswering}, {}},
      {"a silent peer alone may still answer", {kSilentHolding}, {}},
      {"nobody serves: silent and choking peers stay", {kSilentHolding, kChokingUs, kSilentEmpty}, {}},
      {"a snubbed peer holding nothing costs nothing", {kSilentEmpty, kWaiting}, {}},
      {"answering peers, however slow, stay", {kSlowButAnswering, kWaiting}, {}},
      {"no peers", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PeersToRelease(c.peers), c.released) << c.what;
}

}  // namespace
