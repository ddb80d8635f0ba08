#include "driver/stalled_peer_plugin.h"

#include <vector>

#include <libtorrent/error_code.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>

#include "driver/stalled_peers.h"

namespace {

// Runs on the engine's network thread: the peers' handles are asked directly (a
// call through the torrent's handle from here would wait on this very thread).
class StalledPeerRelease final : public lt::torrent_plugin {
 public:
  std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const& peer) override {
    // Web seeds come and go by the web-seed policy; only peers are let go here.
    if (peer.type() == lt::connection_type::bittorrent) peers_.push_back(peer);
    return nullptr;
  }

  void tick() override {
    std::vector<lt::peer_connection_handle> live;
    std::vector<peer_standing> standings;
    for (const lt::peer_connection_handle& peer : peers_) {
      if (peer.native_handle() == nullptr || peer.is_disconnecting()) continue;
      lt::peer_info info;
      peer.get_peer_info(info);
      bool snubbed = static_cast<bool>(info.flags & lt::peer_info::snubbed);
      bool wanted = static_cast<bool>(info.flags & (lt::peer_info::interesting | lt::peer_info::seed));
      bool choked = static_cast<bool>(info.flags & lt::peer_info::remote_choked);
      bool endGame = static_cast<bool>(info.flags & lt::peer_info::endgame_mode);
      standings.push_back({snubbed, info.download_queue_length, wanted && !choked && !snubbed && endGame});
      live.push_back(peer);
    }
    for (std::size_t i : PeersToRelease(standings))
      live[i].disconnect(lt::errors::timed_out_no_request, lt::operation_t::bittorrent);
    peers_ = std::move(live);
  }

 private:
  std::vector<lt::peer_connection_handle> peers_;
};

class StalledPeerReleaseForEveryTorrent final : public lt::plugin {
 public:
  std::shared_ptr<lt::torrent_plugin> new_torrent(lt::torrent_handle const&, lt::client_data_t) override {
    return std::make_shared<StalledPeerRelease>();
  }
};

}  // namespace

std::shared_ptr<lt::plugin> MakeStalledPeerRelease() { return std::make_shared<StalledPeerReleaseForEveryTorrent>(); }
