// The torrent as the program reads it from the engine: one snapshot of its figures
// and one entry per connection. The fields are exactly those the program reads,
// with the widths the statistics report carries them in, whatever types the engine
// uses underneath; the engine binding fills them.
#pragma once
#include <cstdint>
#include <string>

// Values of torrent_status::state.
namespace torrent_state {
enum : std::int32_t {
  queued_for_checking = 0,
  checking_files = 1,
  downloading_metadata = 2,
  downloading = 3,
  finished = 4,
  seeding = 5,
  allocating = 6,
  checking_resume_data = 7,
};
}

struct torrent_status {
  std::int32_t state;
  bool paused;
  float progress;
  std::int64_t total_download;
  std::int64_t total_upload;
  std::int64_t total_payload_download;
  std::int64_t total_payload_upload;
  std::int64_t total_failed_bytes;
  std::int64_t total_redundant_bytes;
  float download_rate;
  float upload_rate;
  float download_payload_rate;
  float upload_payload_rate;
  std::int32_t num_seeds;
  std::int32_t num_peers;
  std::int32_t num_complete;
  std::int32_t num_incomplete;
  std::int32_t list_seeds;
  std::int32_t list_peers;
  std::int32_t connect_candidates;
  std::int32_t num_pieces;
  std::int64_t total_done;
  std::int64_t total_wanted_done;
  std::int64_t total_wanted;
  float distributed_copies;
  std::int32_t block_size;
  std::int32_t num_uploads;
  std::int32_t num_connections;
  std::int32_t uploads_limit;
  std::int32_t connections_limit;
  std::int64_t all_time_upload;
  std::int64_t all_time_download;
  std::int32_t active_time;
  std::int32_t seeding_time;
  std::int32_t seed_rank;
  std::int32_t last_scrape;
  bool has_incoming;
  // Why the engine stopped the torrent, in the system's words ("No space left on
  // device"); empty while nothing is wrong.
  char error[256];
  // What the error concerns: a file of the torrent (its index), or one of the
  // torrent_error_file values.
  std::int32_t error_file;
};

// Values of torrent_status::error_file that name no file of the torrent.
namespace torrent_error_file {
enum : std::int32_t {
  none = -1,
  url = -2,
  ssl_ctx = -3,
  metadata = -4,
  exception = -5,
  partfile = -6,
};
}

struct peer_address {
  bool isV4;
  std::uint8_t bytes[16];  // IPv4 in the first 4 bytes, network order
  std::uint16_t port;
};

struct peer_info {
  std::string client;
  peer_address ip;
  std::int64_t total_download;  // payload bytes received over this connection
  float payload_down_speed;
  // The engine's connection type is web seed or HTTP seed. A BitTorrent peer picks
  // its client name itself, so the name alone could pass any peer off as the web seed.
  bool web_seed_connection;
};

// A web-seed connection names itself "URL seed @ " followed by the server's host.
// The web-seed peer is a web-seed connection with that name.
extern const char kWebSeedClientPrefix[];
bool IsWebSeedPeer(const peer_info& peer);
