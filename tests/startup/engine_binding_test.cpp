// The real engine through the program's binding: the torrent is added paused and
// auto-managed and still starts, the snapshot carries the torrent's figures, and a
// web-seed connection shows in the peer list the way the program recognises it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <libtorrent/session.hpp>

#include "deployment_settings.h"
#include "driver/engine.h"
#include "driver/save_folder.h"
#include "driver/torrent_metadata.h"
#include "platform/engine_tuning.h"
#include "platform/module_image.h"
#include "tests/support/downloader.h"
#include "tests/support/swarm.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_seed.h"

extern lt::session engineSession;

namespace {

// Polls the engine once a tenth of a second until `done` holds or the time is up.
template <typename Done>
bool PollEngine(int seconds, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool HasWebSeedPeer(std::string* client) {
  for (const peer_info& peer : GetPeerList())
    if (IsWebSeedPeer(peer)) {
      *client = peer.client;
      return true;
    }
  return false;
}

// Packs the swarm's torrent into a program, as a run would, and starts its download
// into `target`.
void StartDownload(const TempDir& dir, const LoopbackSwarm& swarm, const std::string& target) {
  ASSERT_EQ(0, PackDownloader(dir / "program", {"Demo", false, "", swarm.torrentPath}));
  ModuleInstance module = OpenModuleImage((dir / "program").c_str());
  std::string torrent = ReadFileBytes(swarm.torrentPath);
  ASSERT_TRUE(ParseTorrentMetadata(torrent.data(), static_cast<std::uint32_t>(torrent.size())));
  std::filesystem::create_directories(target);
  std::snprintf(saveFolder, sizeof saveFolder, "%s", target.c_str());
  ListenOnPorts();
  ASSERT_TRUE(StartTransfer(module));
}

// The transfer settings must leave the client's identity and its default features as
// they are; outgoing uTP is off, incoming uTP as the platform has it (accepted here).
TEST(EngineBinding, SessionKeepsItsIdentityAndDefaultFeatures) {
  lt::settings_pack settings = engineSession.get_settings();
  EXPECT_EQ(settings.get_str(lt::settings_pack::peer_fingerprint), "-LT0E00-");
  const struct {
    int name;
    bool on;
  } kSwitches[] = {
      {lt::settings_pack::enable_upnp, true},         {lt::settings_pack::enable_natpmp, true},
      {lt::settings_pack::enable_dht, true},          {lt::settings_pack::enable_lsd, true},
      {lt::settings_pack::enable_incoming_utp, kEngineIncomingUtp}, {lt::settings_pack::enable_outgoing_utp, false},
      {lt::settings_pack::enable_incoming_tcp, true}, {lt::settings_pack::enable_outgoing_tcp, true},
  };
  for (const auto& s : kSwitches) EXPECT_EQ(settings.get_bool(s.name), s.on) << lt::name_for_setting(s.name);
}

TEST(EngineBinding, WebSeedAloneDeliversTheTorrentAndShowsAsWebSeedPeer) {
  TempDir dir;
  SwarmOptions options;
  options.seeders = 0;  // the web seed is the only source
  LoopbackSwarm swarm(dir.path(), options);
  ASSERT_TRUE(swarm.ok()) << swarm.error();
  // Served at 2 MiB/s, so that the web seed's connection lasts seconds: unthrottled
  // on loopback the whole torrent can arrive between two looks at the peer list,
  // and the engine closes that connection once the torrent is complete.
  WebSeedOptions serving;
  serving.limitRate = 2 * 1024 * 1024;
  LoopbackWebSeed webSeed(dir.path(), swarm.seedParent, ZENDREL_WEB_SEED_URL, serving);
  ASSERT_TRUE(webSeed.ok()) << webSeed.error();

  std::string target = dir / "target";
  torrent_status status;
  EXPECT_FALSE(GetTorrentStatus(&status));  // no torrent yet
  EXPECT_TRUE(GetPeerList().empty());
  ASSERT_NO_FATAL_FAILURE(StartDownload(dir, swarm, target));
  EXPECT_EQ(GetTorrentName(), "Demo");

  AddUrlSeed(ZENDREL_WEB_SEED_URL);
  std::string client;
  ASSERT_TRUE(PollEngine(60, [&] { return HasWebSeedPeer(&client); }));
  std::string prefix = std::string("URL seed @ ") + webSeed.host;
  EXPECT_EQ(client.compare(0, prefix.size(), prefix), 0) << client;
  // Once the server has answered, its name follows the host in parentheses.
  EXPECT_TRUE(PollEngine(30, [&] { return HasWebSeedPeer(&client) && client.find(" (nginx") != std::string::npos; }))
      << client;

  ASSERT_TRUE(PollEngine(120, [&] {
    GetTorrentStatus(&status);
    return status.state == torrent_state::seeding || status.state == torrent_state::finished;
  })) << "state " << status.state << " progress " << status.progress;

  std::int64_t total = TotalFileBytes(swarm.dataFolder());
  EXPECT_EQ(status.total_wanted, total);
  EXPECT_EQ(status.total_wanted_done, total);
  EXPECT_FLOAT_EQ(status.progress, 1.0f);
  EXPECT_GE(status.total_payload_download, total);
  EXPECT_EQ(status.block_size, 16384);
  EXPECT_EQ(webSeed.PartialContentBytes() >= total, true);
  for (const std::string& file : ListFiles(swarm.dataFolder()))
    EXPECT_TRUE(FilesEqual(swarm.dataFolder() + "/" + file, target + "/Demo/" + file)) << file;

  RemoveUrlSeed(ZENDREL_WEB_SEED_URL);
  EXPECT_TRUE(PollEngine(30, [&] { return !HasWebSeedPeer(&client); }));
}

// A BitTorrent peer chooses its client name itself: one that calls itself the web
// seed is still a peer, whose bytes and rate are a peer's.
TEST(EngineBinding, APeerNamedLikeTheWebSeedIsNoWebSeedPeer) {
  TempDir dir;
  SwarmOptions options;
  options.seederClientName = "URL seed @ 127.0.0.10 (nginx/1.22.1)";
  options.uploadLimit = 1024 * 1024;  // the connection lasts while the test looks
  LoopbackSwarm swarm(dir.path(), options);
  ASSERT_TRUE(swarm.ok()) << swarm.error();
  ASSERT_NO_FATAL_FAILURE(StartDownload(dir, swarm, dir / "target"));

  std::vector<peer_info> peers;
  auto namesake = [&] {
    for (const peer_info& peer : peers)
      if (peer.client == options.seederClientName) return &peer;
    return static_cast<const peer_info*>(nullptr);
  };
  ASSERT_TRUE(PollEngine(60, [&] {
    peers = GetPeerList();
    return namesake() && namesake()->total_download > 0;
  })) << "the seeder never delivered";
  EXPECT_FALSE(namesake()->web_seed_connection);
  EXPECT_FALSE(IsWebSeedPeer(*namesake()));
}

}  // namespace
