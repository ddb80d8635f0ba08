#include "driver/web_seed_policy.h"

#include <vector>

#include "deployment_settings.h"
#include "platform/clock.h"

const char webSeedUrl[] = ZENDREL_WEB_SEED_URL;

bool webSeedActive;
bool webSeedWindowStarted;
std::int64_t webSeedWindowStartTime;
std::int64_t webSeedWindowStartBytes;

// The flag changes before the engine call, so the status line of this very tick
// already shows the new state.
void AddWebSeed() {
  if (webSeedActive) return;
  webSeedActive = true;
  AddUrlSeed(webSeedUrl);
}

void RemoveWebSeed() {
  if (!webSeedActive) return;
  webSeedActive = false;
  RemoveUrlSeed(webSeedUrl);
}

namespace {

// What the web seed delivers right now: the first web-seed connection's rate, or 0
// when it is not connected.
double CurrentWebSeedRate() {
  std::vector<peer_info> peers = GetPeerList();
  for (const peer_info& peer : peers)
    if (IsWebSeedPeer(peer)) return peer.payload_down_speed;
  return 0.0;
}

}  // namespace

void UpdateWebSeedPolicy(const torrent_status& status) {
  if (!webSeedWindowStarted) {
    webSeedWindowStartTime = CurrentTime();
    webSeedWindowStartBytes = status.total_payload_download;
    webSeedWindowStarted = true;
  }
  if (ElapsedSeconds(CurrentTime(), webSeedWindowStartTime) < kWebSeedWindowSeconds) return;

  // Always over the nominal window length: ticks in other states do not run this,
  // so a window that spanned them is still averaged over 120 seconds.
  double average =
      static_cast<double>(status.total_payload_download - webSeedWindowStartBytes) / kWebSeedWindowSeconds;

  if (!webSeedActive && average < kWebSeedAddBelow) AddWebSeed();

  // The peer list is asked for only here, when removal is really in question.
  if (webSeedActive && average > kWebSeedRemoveAbove) {
    double webSeedRate = CurrentWebSeedRate();
    if (average - webSeedRate > kWebSeedRemoveAbove &&
        static_cast<double>(status.download_payload_rate) - webSeedRate > kWebSeedRemoveAbove)
      RemoveWebSeed();
  }

  webSeedWindowStartTime = CurrentTime();
  webSeedWindowStartBytes = status.total_payload_download;
}
