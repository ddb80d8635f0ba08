// The web-seed policy over two-minute windows, with a clock the test drives.
#include <regex>
#include <string>

#include "tests/progress/progress_fixture.h"

namespace {

const std::int64_t kStart = 1700000000;

class WebSeedPolicy : public ProgressLogic {
 protected:
  // One downloading tick at the given second of the run.
  void TickAt(std::int64_t second, std::int64_t payloadBytes, float payloadRate = 0.0f) {
    // The clock is set before the call because the policy takes the time from it. payloadBytes is
    // the running total since the start, not the bytes of this tick; the policy itself takes the
    // difference over the window.
    fakeNow = kStart + second;
    torrent_status s{};
    s.state = torrent_state::downloading;
    s.total_payload_download = payloadBytes;
    s.download_payload_rate = payloadRate;
    UpdateWebSeedPolicy(s);
  }
  static int Adds() { return CountFakeEngineCalls(std::string("add_url_seed ") + webSeedUrl); }
  static int Removes() { return CountFakeEngineCalls(std::string("remove_url_seed ") + webSeedUrl); }
  static int PeerLists() { return CountFakeEngineCalls("get_peer_info"); }
};

// A BitTorrent peer, and a connection the engine made to a web seed.
peer_info Peer(const std::string& client, float rate) {
  peer_info p{};
  p.client = client;
  p.payload_down_speed = rate;
  return p;
}

peer_info WebSeed(const std::string& client, float rate) {
  peer_info p = Peer(client, rate);
  p.web_seed_connection = true;
  return p;
}

TEST_F(WebSeedPolicy, UrlIsTheBuildsHttpBaseBelowTorrents) {
  // regex_match must cover the whole string, so a query, a deeper path or a missing final slash
  // fails.
  EXPECT_TRUE(std::regex_match(webSeedUrl, std::regex("http://[^/?#]+/torrents/"))) << webSeedUrl;
}

TEST_F(WebSeedPolicy, FirstCallOpensTheWindowAndTheEarliestAddIsTwoMinutesLater) {
  TickAt(0, 0);
  EXPECT_TRUE(webSeedWindowStarted);
  EXPECT_EQ(webSeedWindowStartTime, kStart);
  EXPECT_TRUE(fakeEngineCalls.empty());
  TickAt(119, 0);
  EXPECT_FALSE(webSeedActive);
  TickAt(120, 0);
  EXPECT_TRUE(webSeedActive);
  EXPECT_EQ(Adds(), 1);
  // The next window opens at once, at this tick's time and bytes.
  EXPECT_EQ(webSeedWindowStartTime, kStart + 120);
  EXPECT_EQ(webSeedWindowStartBytes, 0);
}

struct WindowCase {
  const char* what;
  bool activeBefore;
  std::int64_t windowBytes;  // payload received over the window
  float payloadRate;         // download_payload_rate at its end
  std::vector<peer_info> peers;
  bool activeAfter;
  bool peerListAsked;
};

// The policy knows the web seed by the start of its client name, so the address and whatever
// follows it may vary.
const std::string kWebSeedClient = "URL seed @ 127.0.0.10";

const WindowCase kWindowCases[] = {
    {"average exactly 3072 does not add", false, 3072 * 120, 0.0f, {}, false, false},
    {"average just below 3072 adds", false, 3072 * 120 - 1, 0.0f, {}, true, false},
    {"no bytes at all adds", false, 0, 0.0f, {}, true, false},
    {"average exactly 6144 does not ask for peers", true, 6144 * 120, 50000.0f, {}, true, false},
    {"between the thresholds nothing changes", true, 4000 * 120, 50000.0f, {}, true, false},
    {"without the web seed the current rate is too low", true, 20000 * 120, 9000.0f,
     {Peer("LT 0.14.0", 5000.0f), WebSeed(kWebSeedClient, 4000.0f)}, true, true},
    {"web seed not connected: removed", true, 20000 * 120, 15000.0f, {Peer("LT 0.14.0", 15000.0f)}, false, true},
    {"server name in parentheses still is the web seed", true, 20000 * 120, 15000.0f,
     {WebSeed(kWebSeedClient + " (nginx/1.22.1)", 10000.0f)}, true, true},
    {"only the first web-seed entry counts", true, 20000 * 120, 15000.0f,
     {WebSeed(kWebSeedClient, 1000.0f), WebSeed(kWebSeedClient, 9000.0f)}, false, true},
    {"a client without the exact prefix is a peer", true, 20000 * 120, 15000.0f,
     {WebSeed("URL seed@ 127.0.0.10", 10000.0f), WebSeed("url seed @ 127.0.0.10", 10000.0f)}, false, true},
    {"a BitTorrent peer that names itself the web seed is a peer", true, 20000 * 120, 15000.0f,
     {Peer(kWebSeedClient, 10000.0f), Peer(kWebSeedClient + " (nginx/1.22.1)", 10000.0f)}, false, true},
    {"the web seed's rate is its connection's, not a namesake's before it", true, 20000 * 120, 15000.0f,
     {Peer(kWebSeedClient, 1000.0f), WebSeed(kWebSeedClient, 9000.0f)}, true, true},
    {"average less the web seed must exceed 6144", true, 20000 * 120, 50000.0f,
     {WebSeed(kWebSeedClient, 13856.0f)}, true, true},
};

TEST_F(WebSeedPolicy, WindowEndDecidesByTheStrictThresholds) {
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.what);
    // Run again for each row, since the window, the flag and the recorded engine calls would
    // otherwise carry over and the counts below would add up.
    SetUp();
    // Setting the flag directly records no engine call, so Adds and Removes count just the
    // decision at the window's end.
    webSeedActive = c.activeBefore;
    fakePeers = c.peers;
    // Starting from 1000 bytes shows that the window's difference is averaged: in the second row
    // the total of 369639 would give about 3080 and add nothing.
    TickAt(0, 1000);
    TickAt(120, 1000 + c.windowBytes, c.payloadRate);

    EXPECT_EQ(webSeedActive, c.activeAfter);
    EXPECT_EQ(Adds(), !c.activeBefore && c.activeAfter ? 1 : 0);
    EXPECT_EQ(Removes(), c.activeBefore && !c.activeAfter ? 1 : 0);
    EXPECT_EQ(PeerLists(), c.peerListAsked ? 1 : 0);
    // The next window starts from the current total whether or not anything changed.
    EXPECT_EQ(webSeedWindowStartBytes, 1000 + c.windowBytes);
  }
}

TEST_F(WebSeedPolicy, AddsAgainAfterARemoval) {
  TickAt(0, 0);
  TickAt(120, 1000);  // slow: added
  // 2400000 bytes over 120 seconds average 20000, and with no web seed among the peers nothing is
  // subtracted from that or from the rate of 15000.
  TickAt(240, 1000 + 20000 * 120, 15000.0f);  // fast without it: removed
  TickAt(360, 1000 + 20000 * 120 + 2000 * 120);  // slow again: added again
  EXPECT_TRUE(webSeedActive);
  EXPECT_EQ(Adds(), 2);
  EXPECT_EQ(Removes(), 1);
}

// Dividing by the real 600 seconds would give 3000, below 3072, and would add the web seed at the
// first late tick. The following window of normal length has that same speed, 360000 / 120 = 3000,
// and does add it.
TEST_F(WebSeedPolicy, LongWindowIsStillDividedByTwoMinutes) {
  TickAt(0, 0);
  // Ten minutes of checking in between: 3000 bytes a second over 600 seconds
  // averages 15000 over the nominal window, so nothing is added.
  TickAt(600, 3000 * 600);
  EXPECT_FALSE(webSeedActive);
  EXPECT_EQ(webSeedWindowStartTime, kStart + 600);
  TickAt(720, 3000 * 600 + 3000 * 120);
  EXPECT_TRUE(webSeedActive);
}

TEST_F(WebSeedPolicy, ClockGoingBackKeepsTheWindowOpen) {
  TickAt(0, 0);
  // The elapsed time is negative here and must neither end the window nor move its start. Had the
  // start moved to -300, the tick at 119 would lie 419 seconds later and would already add the web
  // seed.
  TickAt(-300, 0);
  TickAt(119, 0);
  EXPECT_FALSE(webSeedActive);
  TickAt(120, 0);
  EXPECT_TRUE(webSeedActive);
}

// webSeedActive guards both functions, so the four calls leave two engine calls, in order.
TEST_F(WebSeedPolicy, AddAndRemoveChangeTheEngineOnlyOnAChange) {
  AddWebSeed();
  AddWebSeed();
  EXPECT_TRUE(webSeedActive);
  RemoveWebSeed();
  RemoveWebSeed();
  EXPECT_FALSE(webSeedActive);
  EXPECT_EQ(fakeEngineCalls, (std::vector<std::string>{std::string("add_url_seed ") + webSeedUrl,
                                                       std::string("remove_url_seed ") + webSeedUrl}));
}

}  // namespace
