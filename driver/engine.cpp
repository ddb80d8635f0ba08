// The engine objects of the process and every call the program makes into the engine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include "driver/engine.h"
#include "driver/payload.h"
#include "driver/save_folder.h"
#include "driver/stalled_peer_plugin.h"
#include "driver/torrent_metadata.h"
#include "platform/engine_tuning.h"
#include "platform/folder_check.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

lt::session_params MakeSessionParams() {
  lt::settings_pack settings;
  settings.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("LT", 0, 14, 0, 0));
  // Nothing listens until ListenOnPorts. The default session parameters bring the
  // peer-exchange, metadata-exchange and smart-ban plugins, and UPnP, NAT-PMP, DHT
  // and local service discovery are on by default.
  settings.set_str(lt::settings_pack::listen_interfaces, "");
  // Departures from the engine's defaults; docs/engine-settings.md has their measured
  // effect. Outgoing connections would try uTP first: against peers without uTP the
  // first byte waits seconds for that attempt to time out, and uTP yields to all other
  // traffic by design. Incoming uTP connections are accepted where the platform says so.
  settings.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  settings.set_bool(lt::settings_pack::enable_incoming_utp, kEngineIncomingUtp);
  // The engine connects to the peers a tracker names on its next internal tick: at the
  // default half second that was the first half second of every download.
  settings.set_int(lt::settings_pack::tick_interval, 100);
  // A peer gets pieces of its own only if it brings one in within 5 s rather than 20:
  // with 4 MiB pieces a home seeder at 256 KiB/s took 16 s over each, and at the end
  // of the download the peers that had finished theirs stood idle while the others
  // brought in their last ones alone.
  settings.set_int(lt::settings_pack::whole_pieces_threshold, 5);
  // A fixed socket receive buffer: with the system's growing one the engine's own
  // receive buffers grew with it, by tens of MiB whenever it fell behind a fast peer.
  // It caps one connection at about this much per round trip (the value is the
  // platform's, docs/engine-settings.md); 4 MiB and the system's own took peak memory
  // to 61 MiB and past 64 MiB.
  settings.set_int(lt::settings_pack::recv_socket_buffer_size, kEngineReceiveBuffer);
  if (kEngineReceiveBufferLimit > 0) settings.set_int(lt::settings_pack::max_peer_recv_buffer_size, kEngineReceiveBufferLimit);
  // Status alerts besides the default errors: the window hears of completion and of
  // the end of a check when it happens instead of at its next one-second tick.
  settings.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::status);
  // The disk back end keeps its files open in a pool and works on threads of its
  // own, but maps none of them: every file counts as below the mapping cutoff, and
  // writes go through pwrite (on Windows our build of the engine writes at an offset
  // through ntdll, docs/windows.md). Resident memory stays bounded instead of growing
  // with the data written, on 32-bit builds too.
  settings.set_int(lt::settings_pack::mmap_file_size_cutoff, INT_MAX);
  settings.set_int(lt::settings_pack::disk_write_mode, lt::settings_pack::always_pwrite);
  if (kEngineDiskThreads > 0) settings.set_int(lt::settings_pack::aio_threads, kEngineDiskThreads);
  lt::session_params params(std::move(settings));
  params.disk_io_constructor = lt::mmap_disk_io_constructor;
  // Besides the default plugins: a peer that stopped answering the requests it holds
  // is let go while another peer serves, so that its blocks are asked for again at once.
  params.extensions.push_back(MakeStalledPeerRelease());
  return params;
}

std::atomic<void (*)()> engineWakeup{nullptr};

// Runs on an engine thread, under the engine's alert lock: it only passes the prod on.
void WakeWindow() {
  if (void (*wake)() = engineWakeup.load()) wake();
}

bool IsCompletion(const lt::alert* a) {
  if (lt::alert_cast<lt::torrent_finished_alert>(a)) return true;
  auto changed = lt::alert_cast<lt::state_changed_alert>(a);
  return changed && (changed->state == lt::torrent_status::finished || changed->state == lt::torrent_status::seeding);
}

bool IsNewsForWindow(const lt::alert* a) {
  return IsCompletion(a) || lt::alert_cast<lt::torrent_checked_alert>(a) ||
         lt::alert_cast<lt::torrent_error_alert>(a) || lt::alert_cast<lt::file_error_alert>(a);
}

std::chrono::steady_clock::time_point torrentAddedAt;
std::string webSeedHost;  // host of the one web-seed URL we add

const char kUnknownRefusal[] = "the folder does not take the data";

std::string HostOfUrl(const char* url) {
  const char* start = std::strstr(url, "://");
  start = start ? start + 3 : url;
  std::size_t length = std::strcspn(start, ":/?#");
  return std::string(start, length);
}

// The folder that holds the torrent's file `index` (its first file when the engine
// names none), or the nearest existing folder above it, never above saveFolder:
// the data goes into saveFolder/<torrent name>/..., which may refuse files where
// saveFolder itself takes them (another file system mounted there, other rights).
std::string FolderOfFile(int index) {
  std::string folder = saveFolder;
  if (!torrentMetadata || torrentMetadata->num_files() == 0) return folder;
  const lt::file_storage& files = torrentMetadata->files();
  if (index < 0 || index >= files.num_files()) index = 0;
  std::string relative = EngineTextToAnsi(files.file_path(lt::file_index_t(index)));
  std::replace(relative.begin(), relative.end(), '/', kPathSeparator);
  std::replace(relative.begin(), relative.end(), '\\', kPathSeparator);
  std::size_t last = relative.rfind(kPathSeparator);
  if (last == std::string::npos) return folder;  // a file of its own, right in saveFolder
  std::string path = folder + kPathSeparator + relative.substr(0, last);
  while (path.size() > folder.size() && !FolderExists(path.c_str())) path.erase(path.rfind(kPathSeparator));
  return path;
}

// Why the engine stopped taking data. It records an error code (the older text
// field serves when only that is set) and pauses the torrent, or, for a write the
// disk refused, only stops downloading (upload mode) and records nothing. A full
// disk under mapped files may even come as "Bad address". So the folder of the
// file it names is asked first: the system's reason for refusing files there is
// the one to show, else the engine's own.
void ReadTorrentError(const lt::torrent_status& st, torrent_status* out) {
  out->error_file = static_cast<std::int32_t>(st.error_file);
  bool stopped = st.errc || (st.flags & lt::torrent_flags::upload_mode);
#include "libtorrent/aux_/disable_deprecation_warnings_push.hpp"
  std::string recorded = st.errc ? st.errc.message() : st.error;
#include "libtorrent/aux_/disable_warnings_pop.hpp"
  if (!stopped && recorded.empty()) return;
  if (FolderTakesFiles(FolderOfFile(static_cast<int>(st.error_file)).c_str(), out->error, sizeof out->error))
    std::snprintf(out->error, sizeof out->error, "%s", recorded.empty() ? kUnknownRefusal : recorded.c_str());
}

}  // namespace

// Destroyed in reverse order at exit: the handle first, then the session, which
// stops the engine and joins its threads.
lt::session engineSession(MakeSessionParams());
lt::torrent_handle torrentHandle;

namespace {

// The short tick only hastens the first connections and bytes. Once the data is
// complete the window waits at Install, where each tick is a wake-up for nothing
// (under Wine, one for its server too): back to the engine's default.
void RelaxEngineTick() {
  static bool relaxed = false;
  if (relaxed) return;
  relaxed = true;
  lt::settings_pack settings;
  settings.set_int(lt::settings_pack::tick_interval, lt::default_settings().get_int(lt::settings_pack::tick_interval));
  engineSession.apply_settings(std::move(settings));
}

// The disk back end's pool of open files, sized for the torrent: 2.0.8's pool, once
// full, closes the file it opened last rather than the least recently used one (fixed
// upstream in 2.0.11, and by a patch in the Windows builds), so a torrent with more
// files than the pool kept reopening them. A pool that holds every file closes none
// before the end. Capped well below the usual limit of 1024 descriptors a process,
// which the peers' sockets share.
void KeepEveryFileOpen(int fileCount) {
  constexpr int kEngineDefault = 40;
  constexpr int kMostFilesKeptOpen = 500;
  // The pool closes one before it opens another once it holds its size less one.
  int size = fileCount + 1;
  size = size < kEngineDefault ? kEngineDefault : size > kMostFilesKeptOpen ? kMostFilesKeptOpen : size;
  lt::settings_pack settings;
  settings.set_int(lt::settings_pack::file_pool_size, size);
  engineSession.apply_settings(std::move(settings));
}

}  // namespace

void ListenOnPorts() {
  lt::settings_pack settings;
  settings.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:6881,[::]:6881");
  settings.set_int(lt::settings_pack::max_retry_port_bind, 6889 - 6881);
  // With every port of the range taken the engine falls back to a port of the
  // system's choosing: without any listen socket it would not announce at all.
  engineSession.apply_settings(std::move(settings));
}

bool StartTransfer(ModuleInstance module) {
  lt::add_torrent_params params;  // engine defaults: sparse, paused and auto-managed
  params.save_path = AnsiToEngineText(saveFolder);

  FoundResource found = FindDataResource(module, "TORRENT");
  std::uint32_t size = 0;
  if (!found || !LoadResourceBytes(module, found, &size) || size < 2) return false;
  if (!torrentMetadata || params.save_path.empty()) return false;
  params.ti = torrentMetadata;
  KeepEveryFileOpen(torrentMetadata->num_files());

  try {
    torrentHandle = engineSession.add_torrent(std::move(params));
  } catch (const std::exception&) {
    return false;
  }
  torrentAddedAt = std::chrono::steady_clock::now();
  return true;
}

bool GetTorrentStatus(torrent_status* out) {
  *out = torrent_status{};
  out->state = torrent_state::checking_resume_data;
  out->error_file = torrent_error_file::none;
  if (!torrentHandle.is_valid()) return false;
  lt::torrent_status st;
  try {
    st = torrentHandle.status();
  } catch (const std::exception&) {
    return false;
  }
  out->state = static_cast<std::int32_t>(st.state);
  out->paused = static_cast<bool>(st.flags & lt::torrent_flags::paused);
  out->progress = st.progress;
  out->total_download = st.total_download;
  out->total_upload = st.total_upload;
  out->total_payload_download = st.total_payload_download;
  out->total_payload_upload = st.total_payload_upload;
  out->total_failed_bytes = st.total_failed_bytes;
  out->total_redundant_bytes = st.total_redundant_bytes;
  out->download_rate = static_cast<float>(st.download_rate);
  out->upload_rate = static_cast<float>(st.upload_rate);
  out->download_payload_rate = static_cast<float>(st.download_payload_rate);
  out->upload_payload_rate = static_cast<float>(st.upload_payload_rate);
  out->num_seeds = st.num_seeds;
  out->num_peers = st.num_peers;
  out->num_complete = st.num_complete;
  out->num_incomplete = st.num_incomplete;
  out->list_seeds = st.list_seeds;
  out->list_peers = st.list_peers;
  out->connect_candidates = st.connect_candidates;
  out->num_pieces = st.num_pieces;
  out->total_done = st.total_done;
  out->total_wanted_done = st.total_wanted_done;
  out->total_wanted = st.total_wanted;
  out->distributed_copies = st.distributed_copies;
  out->block_size = st.block_size;
  out->num_uploads = st.num_uploads;
  out->num_connections = st.num_connections;
  out->uploads_limit = st.uploads_limit;
  out->connections_limit = st.connections_limit;
  out->all_time_upload = st.all_time_upload;
  out->all_time_download = st.all_time_download;
  out->active_time = static_cast<std::int32_t>(st.active_duration.count());
  out->seeding_time = static_cast<std::int32_t>(st.seeding_duration.count());
  out->seed_rank = st.seed_rank;
#include "libtorrent/aux_/disable_deprecation_warnings_push.hpp"
  std::int64_t lastScrape = st.last_scrape;
#include "libtorrent/aux_/disable_warnings_pop.hpp"
  // The engine counts from a zero time point when it never scraped: a scrape
  // cannot be older than the torrent, so such an age means none.
  auto sinceAdded = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now() - torrentAddedAt).count();
  out->last_scrape = (lastScrape < 0 || lastScrape > sinceAdded + 1)
                         ? -1 : static_cast<std::int32_t>(lastScrape);
  out->has_incoming = st.has_incoming;
  ReadTorrentError(st, out);
  return true;
}

std::vector<peer_info> GetPeerList() {
  std::vector<lt::peer_info> engineList;
  try {
    torrentHandle.get_peer_info(engineList);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<peer_info> peers;
  peers.reserve(engineList.size());
  for (const lt::peer_info& p : engineList) {
    peer_info peer{};
    peer.client = p.client;
    // The engine names a web-seed connection by its host, later by the server's own
    // name; present it the way the program recognises web seeds.
    peer.web_seed_connection =
        p.connection_type == lt::peer_info::web_seed || p.connection_type == lt::peer_info::http_seed;
    if (peer.web_seed_connection) {
      peer.client = kWebSeedClientPrefix + (webSeedHost.empty() ? p.client : webSeedHost);
      if (!webSeedHost.empty() && p.client != webSeedHost) peer.client += " (" + p.client + ")";
    }
    auto address = p.ip.address();
    peer.ip.isV4 = address.is_v4();
    if (address.is_v4()) {
      auto bytes = address.to_v4().to_bytes();
      std::memcpy(peer.ip.bytes, bytes.data(), 4);
    } else {
      auto bytes = address.to_v6().to_bytes();
      std::memcpy(peer.ip.bytes, bytes.data(), 16);
    }
    peer.ip.port = p.ip.port();
    peer.total_download = p.total_download;
    peer.payload_down_speed = static_cast<float>(p.payload_down_speed);
    peers.push_back(std::move(peer));
  }
  return peers;
}

std::string GetTorrentName() {
  try {
    return EngineTextToAnsi(torrentHandle.status(lt::torrent_handle::query_name).name);
  } catch (const std::exception&) {
    return {};
  }
}

void SetEngineWakeup(void (*wake)()) {
  engineWakeup.store(wake);
  engineSession.set_alert_notify(WakeWindow);
}

bool TakeEngineNews() {
  std::vector<lt::alert*> alerts;
  engineSession.pop_alerts(&alerts);
  bool news = false;
  for (const lt::alert* a : alerts) {
    news = news || IsNewsForWindow(a);
    if (IsCompletion(a)) RelaxEngineTick();
  }
  return news;
}

void AddUrlSeed(const char* url) {
  webSeedHost = HostOfUrl(url);
  try {
    torrentHandle.add_url_seed(url);
  } catch (const std::exception&) {
  }
}

void RemoveUrlSeed(const char* url) {
  try {
    torrentHandle.remove_url_seed(url);
  } catch (const std::exception&) {
  }
}
