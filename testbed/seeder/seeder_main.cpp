// zendrel-seeder: the test swarm's own libtorrent peer, and its data set.
//   make-dataset PARENT NAME [--large-bytes N] [--salt TEXT]
//   make-torrent --data PARENT/NAME --tracker URL[,URL...] --out FILE [--info-tag TEXT]
//                (prints the info-hash; one tier per URL; a tag in the info dictionary
//                gives the same files an info-hash of their own)
//   info FILE                                                   (prints the info-hash)
//   seed --torrent FILE --data PARENT --listen IP:PORT [--upload-limit BYTES_PER_S]
//        [--limit-file FILE] [--verbose 1] [--tcp-only 1] [--client-name TEXT]
//        [--max-queue N [--when-full reject|drop]] [--accept-only 1] [--connect-to IP:PORT[-LAST]]
// The seeder prints "seeding PORT" once it serves the whole torrent, and runs until
// SIGTERM or SIGINT. With --verbose it prints, once a second, its peers, connections
// and payload bytes sent, with the wall-clock time. With --limit-file it reads its upload limit (bytes per second,
// 0 for none) from that file twice a second and prints "upload-limit N" whenever it
// applies a new one, so that a test can throttle and unthrottle a running seeder.
// With --tcp-only it neither accepts nor makes uTP connections, like peers that only
// speak TCP. With --max-queue it holds N requests of a peer and rejects the rest, or
// with --when-full drop ignores them without a word, while telling peers it takes the
// engine's default of 500: a peer whose queue is full or shared. With --accept-only it
// makes no connections of its own, so that seeders of one swarm do not keep each other
// connected and unchoked, holding the unchoke slots a downloader needs. With --connect-to it
// announces to no tracker and connects to that address (each port of the range) every
// tenth of a second instead, as a seeder that learns of a downloader connects in (over
// uTP first, unless --tcp-only): its downloaders meet it only that way. The engine ignores the attempt
// while a connection to the address stands. It keeps DHT, local discovery, UPnP
// and NAT-PMP off, so it only talks on loopback.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/address.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/pex_flags.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "testbed/seeder/dataset.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

int Fail(const std::string& reason) {
  std::fprintf(stderr, "zendrel-seeder: %s\n", reason.c_str());
  return 1;
}

std::map<std::string, std::string> Options(int argc, char** argv, int first) {
  std::map<std::string, std::string> options;
  for (int i = first; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  return options;
}

std::string InfoHashHex(const lt::torrent_info& ti) {
  return lt::aux::to_hex(ti.info_hashes().v1);
}

int MakeTorrent(std::map<std::string, std::string> o) {
  if (o["--data"].empty() || o["--tracker"].empty() || o["--out"].empty())
    return Fail("make-torrent needs --data, --tracker and --out");
  std::string data = o["--data"];
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  lt::file_storage files;
  lt::add_files(files, data);
  if (files.num_files() == 0) return Fail("no files under " + data);
  lt::create_torrent ct(files, 4 * 1024 * 1024, lt::create_torrent::v1_only);
  // Several trackers, separated by commas, become tiers in that order.
  std::string trackers = o["--tracker"] + ",";
  int tier = 0;
  for (std::size_t start = 0, comma; (comma = trackers.find(',', start)) != std::string::npos; start = comma + 1)
    if (comma > start) ct.add_tracker(trackers.substr(start, comma - start), tier++);
  ct.set_creator("zendrel-seeder");
  std::size_t slash = data.rfind('/');
  lt::set_piece_hashes(ct, slash == std::string::npos || slash == 0 ? std::string(".") : data.substr(0, slash));
  lt::entry torrent = ct.generate();
  if (!o["--info-tag"].empty()) torrent["info"]["x-tag"] = o["--info-tag"];
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), torrent);
  std::ofstream(o["--out"], std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  lt::torrent_info ti(bytes, lt::from_span);
  std::printf("%s\n", InfoHashHex(ti).c_str());
  return 0;
}

// Advertises a request queue larger than the one the seeder keeps, so that a
// downloader sends more requests than it holds. Past the queue the engine rejects
// them; when dropping, this counts the bytes asked for and not yet sent and swallows
// the requests past the queue before the engine sees them.
struct OverstatedQueue : lt::peer_plugin {
  OverstatedQueue(int held, bool drop) : heldBytes(static_cast<long long>(held) * 16384), dropping(drop) {}
  void add_handshake(lt::entry& handshake) override { handshake["reqq"] = 500; }
  bool on_request(lt::peer_request const& r) override {
    if (!dropping) return false;
    if (owedBytes + r.length > heldBytes) return true;
    owedBytes += r.length;
    return false;
  }
  void sent_payload(int bytes) override { owedBytes = owedBytes > bytes ? owedBytes - bytes : 0; }
  long long heldBytes, owedBytes = 0;
  bool dropping;
};
struct OverstatedQueueTorrent : lt::torrent_plugin {
  OverstatedQueueTorrent(int held, bool drop) : held(held), drop(drop) {}
  std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const&) override {
    return std::make_shared<OverstatedQueue>(held, drop);
  }
  int held;
  bool drop;
};

// Applies the limit in the file when it differs from the one in force.
void ApplyLimitFile(lt::session& session, const std::string& file, long* applied) {
  std::ifstream in(file);
  long limit = 0;
  if (!(in >> limit) || limit < 0 || limit == *applied) return;
  lt::settings_pack settings;
  settings.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(limit));
  session.apply_settings(std::move(settings));
  *applied = limit;
  std::printf("upload-limit %ld\n", limit);
  std::fflush(stdout);
}

int Seed(std::map<std::string, std::string> o) {
  if (o["--torrent"].empty() || o["--data"].empty() || o["--listen"].empty())
    return Fail("seed needs --torrent, --data and --listen");
  lt::settings_pack settings;
  settings.set_str(lt::settings_pack::listen_interfaces, o["--listen"]);
  settings.set_bool(lt::settings_pack::enable_dht, false);
  settings.set_bool(lt::settings_pack::enable_lsd, false);
  settings.set_bool(lt::settings_pack::enable_upnp, false);
  settings.set_bool(lt::settings_pack::enable_natpmp, false);
  settings.set_int(lt::settings_pack::max_retry_port_bind, 0);
  settings.set_bool(lt::settings_pack::listen_system_port_fallback, false);
  settings.set_int(lt::settings_pack::alert_mask, 0);
  // Downloaders in tests come back from the same address and port, and the seeder
  // remembers them as seeds once done: keep talking to them regardless.
  settings.set_bool(lt::settings_pack::close_redundant_connections, false);
  settings.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  if (!o["--tcp-only"].empty()) {
    settings.set_bool(lt::settings_pack::enable_incoming_utp, false);
    settings.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  }
  if (!o["--accept-only"].empty()) settings.set_bool(lt::settings_pack::seeding_outgoing_connections, false);
  if (!o["--connect-to"].empty()) {
    // Each downloader listens at the same address in turn: try it again at once,
    // however often it refused or closed before.
    settings.set_int(lt::settings_pack::min_reconnect_time, 0);
    settings.set_int(lt::settings_pack::max_failcount, 1 << 30);
    // Connections are made on the engine's tick.
    settings.set_int(lt::settings_pack::tick_interval, 100);
    // From the seeder's own address, which tells the seeders of a swarm apart (a
    // downloader takes one connection per address).
    std::string listen = o["--listen"];
    settings.set_str(lt::settings_pack::outgoing_interfaces, listen.substr(0, listen.rfind(':')));
  }
  if (!o["--max-queue"].empty())
    settings.set_int(lt::settings_pack::max_allowed_in_request_queue, std::atoi(o["--max-queue"].c_str()));
  if (!o["--upload-limit"].empty())
    settings.set_int(lt::settings_pack::upload_rate_limit, std::atoi(o["--upload-limit"].c_str()));
  // The name a downloader's peer list shows for this seeder (its handshake's client
  // version), whatever a test wants a peer to call itself.
  if (!o["--client-name"].empty())
    settings.set_str(lt::settings_pack::handshake_client_version, o["--client-name"]);
  // Several test peers share 127.0.0.0/8; rate limits must hold on loopback too.
  settings.set_bool(lt::settings_pack::rate_limit_ip_overhead, false);
  lt::session session(lt::session_params(std::move(settings)));
  if (!o["--max-queue"].empty()) {
    int held = std::atoi(o["--max-queue"].c_str());
    bool drop = o["--when-full"] == "drop";
    session.add_extension([held, drop](lt::torrent_handle const&, lt::client_data_t) {
      return std::shared_ptr<lt::torrent_plugin>(std::make_shared<OverstatedQueueTorrent>(held, drop));
    });
  }
  if (!o["--upload-limit"].empty() || !o["--limit-file"].empty()) {
    // Local peers are exempt from rate limits by default: put every peer, loopback
    // included, into the global class, which the upload limit applies to.
    lt::ip_filter classes;
    std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
    classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
    session.set_peer_class_filter(classes);
  }

  lt::add_torrent_params params;
  params.ti = std::make_shared<lt::torrent_info>(o["--torrent"]);
  params.save_path = o["--data"];
  params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  // IP:PORT or IP:FIRST-LAST: a downloader listens on the first free port of its range.
  std::vector<lt::tcp::endpoint> connectTo;
  if (!o["--connect-to"].empty()) {
    // Announced to no tracker, so that a downloader learns of the seeder only by its
    // connecting in.
    params.trackers.clear();
    params.tracker_tiers.clear();
    params.ti->clear_trackers();
    const std::string& to = o["--connect-to"];
    std::size_t colon = to.rfind(':');
    if (colon == std::string::npos) return Fail("--connect-to needs IP:PORT or IP:FIRST-LAST");
    lt::error_code ec;
    lt::address address = lt::make_address(to.substr(0, colon), ec);
    int first = std::atoi(to.c_str() + colon + 1);
    std::size_t dash = to.find('-', colon);
    int last = dash == std::string::npos ? first : std::atoi(to.c_str() + dash + 1);
    if (ec || first <= 0 || last < first || last > 65535) return Fail("--connect-to needs IP:PORT or IP:FIRST-LAST");
    for (int port = first; port <= last; ++port)
      connectTo.emplace_back(address, static_cast<unsigned short>(port));
  }
  lt::add_torrent_params again = params;
  again.flags |= lt::torrent_flags::seed_mode;
  lt::torrent_handle handle = session.add_torrent(std::move(params));
  bool connected = false, removing = false;
  // Ticks of 0.1 s: longer than a uTP attempt and the engine's TCP attempt after it.
  const int kReAddIdleTicks = 100;
  int idleTicks = 0;

  std::signal(SIGTERM, RequestStop);
  std::signal(SIGINT, RequestStop);
  bool announced = false;
  int ticks = 0;
  long appliedLimit = o["--upload-limit"].empty() ? 0 : std::atol(o["--upload-limit"].c_str());
  while (!stopRequested) {
    if (!o["--limit-file"].empty() && ticks % 5 == 0) ApplyLimitFile(session, o["--limit-file"], &appliedLimit);
    if (removing) {
      // The engine removes a torrent in the background; until it is gone, adding
      // the same one again would only hand back the old handle.
      if (handle.is_valid()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      handle = session.add_torrent(again);
      removing = false;
    }
    lt::torrent_status st = handle.status();
    if (!announced && st.state == lt::torrent_status::seeding && session.is_listening()) {
      std::printf("seeding %d\n", session.listen_port());
      std::fflush(stdout);
      announced = true;
    }
    if (announced && !connectTo.empty()) {
      // A downloader that has gone is remembered as a seed, and a seed never connects
      // to a seed: the torrent is added again, already checked, with no peers known.
      // The same once no downloader has been connected for a while: what the engine
      // learnt of each endpoint from attempts while nothing or another torrent's
      // downloader listened there (failures, a rejected handshake, a seed) must not
      // hold off the next downloader; a Windows program ended by a signal left its
      // seeder waiting for the engine's two-minute peer timeout.
      idleTicks = st.num_peers > 0 ? 0 : idleTicks + 1;
      if ((connected && st.num_peers == 0) || idleTicks >= kReAddIdleTicks) {
        session.remove_torrent(handle);
        removing = true;
        connected = false;
        idleTicks = 0;
        continue;
      }
      // Peers past their handshake: an attempt that failed (a uTP one, which the
      // engine tries again over TCP) must not make the torrent forget that.
      connected = st.num_peers > 0;
      // With the uTP flag unless TCP-only: an attempt while nothing listened there
      // notes that the endpoint has no uTP, and without the flag every later attempt
      // would be TCP, whatever listens there now. A failed uTP attempt is still tried
      // again over TCP at once, so a downloader without uTP is reached all the same.
      lt::pex_flags_t flags = lt::pex_encryption;
      if (o["--tcp-only"].empty()) flags |= lt::pex_utp;
      for (const lt::tcp::endpoint& to : connectTo) handle.connect_peer(to, {}, flags);
    }
    ++ticks;
    if (o.count("--verbose") && ticks % 10 == 0) {
      // The wall clock, so that the logs of several seeders line up with one another.
      double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      std::printf("peers %d connections %d known %d candidates %d uploaded %lld at %.1f\n", st.num_peers,
                  st.num_connections, st.list_peers, st.connect_candidates,
                  static_cast<long long>(st.total_payload_upload), now);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "make-dataset" && argc >= 4) {
    auto o = Options(argc, argv, 4);
    std::uint64_t large = o.count("--large-bytes") ? std::strtoull(o["--large-bytes"].c_str(), nullptr, 10)
                                                   : 3ull * 4194304 + 12345;
    return WriteDataset(argv[2], argv[3], large, o["--salt"]) ? 0 : Fail("cannot write the data set");
  }
  if (command == "make-torrent") return MakeTorrent(Options(argc, argv, 2));
  if (command == "info" && argc == 3) {
    lt::torrent_info ti{std::string(argv[2])};
    std::printf("%s\n", InfoHashHex(ti).c_str());
    return 0;
  }
  if (command == "seed") return Seed(Options(argc, argv, 2));
  return Fail("usage: zendrel-seeder make-dataset|make-torrent|info|seed ...");
}
