// fuzz-seeds OUT: writes a small corpus of valid inputs for each fuzz target into
// OUT/<target>/, made with the project's own writers so that they follow the code.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include "platform/payload_trailer.h"
#include "reporting/machine_id.h"
#include "reporting/report_frame.h"
#include "reporting/statistics_report.h"
#include "tests/windows/pe_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The result of mkdir is ignored because the folder may exist from an earlier run. If it could not
// be made, opening the first seed in it fails, and the stream's state turns that into false.
bool Write(const std::string& folder, const std::vector<Bytes>& seeds) {
  mkdir(folder.c_str(), 0755);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(folder + "/seed-" + std::to_string(i), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    if (!out) return false;
  }
  return true;
}

Bytes Trailered(const Bytes& image, const std::vector<PayloadItem>& items) {
  Bytes file = image;
  // The trailer goes straight after the image, so the builder gets the image's own length, taken
  // before anything is appended.
  Bytes trailer = BuildPayloadTrailer(image.size(), items);
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

// A frame as the collector receives it, after the fuzz target's first byte, which
// says in what pieces the bytes arrive.
Bytes Arriving(std::uint8_t pieces, std::uint32_t kind, const void* payload, std::uint32_t length) {
  Bytes frame = BuildReportFrame(kind, payload, length);
  frame.insert(frame.begin(), pieces);
  return frame;
}

Bytes Torrent(lt::file_storage& files, int pieceSize, lt::create_flags_t flags, const std::string& folder) {
  lt::create_torrent ct(files, pieceSize, flags);
  if (folder.empty()) {
    // A v1 torrent can carry made-up piece hashes, so no file has to exist on disk. Each hash
    // takes exactly 20 bytes, the length of this literal.
    for (lt::piece_index_t p(0); p < lt::piece_index_t(ct.num_pieces()); ++p) ct.set_hash(p, lt::sha1_hash("01234567890123456789"));
  } else {
    // The hashes are read from real files below folder, which is the parent of the torrent's own
    // Demo directory.
    lt::set_piece_hashes(ct, folder);
  }
  Bytes bytes;
  lt::bencode(std::back_inserter(bytes), ct.generate());
  return bytes;
}

std::vector<Bytes> Torrents(const std::string& scratch) {
  std::vector<Bytes> torrents;
  lt::file_storage single;
  single.add_file("Demo/setup.exe", 40000);
  // 40000 bytes in pieces of 16384 make two full pieces and a last one of 7232.
  torrents.push_back(Torrent(single, 16384, lt::create_torrent::v1_only, ""));
  lt::file_storage several;
  several.add_file("Demo/setup.exe", 20000);
  several.add_file("Demo/data/one.bin", 5);
  several.add_file("Demo/data/two.bin", 70000);
  torrents.push_back(Torrent(several, 32768, lt::create_torrent::v1_only, ""));
  // v1 and v2 at once needs the file's real hashes.
  mkdir((scratch + "/Demo").c_str(), 0755);
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // Torrent hashes it. Its 30000 bytes must match the size given to add_file below.
  std::ofstream(scratch + "/Demo/setup.exe", std::ios::binary) << std::string(30000, 'z');
  lt::file_storage hybrid;
  hybrid.add_file("Demo/setup.exe", 30000);
  torrents.push_back(Torrent(hybrid, 16384, {}, scratch));
  return torrents;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-seeds OUT\n");
    return 2;
  }
  std::string out = argv[1];
  mkdir(out.c_str(), 0755);

  Bytes image = Text("\x7f" "ELF a small stand-in for the program itself");
  Bytes torrentStub = Text("d4:infod4:name4:Demoee");
  bool ok = Write(out + "/payload_trailer",
                  {image,
                   Trailered(image, {{"PROJECTNAME", Text("Demo")}, {"TORRENT", torrentStub}}),
                   Trailered(image, {{"PROJECTNAME", Text("Demo")},
                                     {"INSTALLERNAME", Text("Demo\\setup.exe")},
                                     {"TORRENT", torrentStub}})});

  PeFixtureOptions plus;
  plus.pe32Plus = true;
  plus.withSymbolTable = true;
  plus.withCertificate = true;
  PeFixtureOptions last;
  last.relocationsAfterResources = false;
  PeFixtureOptions high;
  high.lastSectionEnd = 0x7FFFF000;  // 4095 bytes of addresses left for the new tree
  Bytes nearTheTop = MakePeFixture(high);
  nearTheTop.resize(nearTheTop.size() + 4096, 0xEE);  // a trailer: the fuzz target's payload outgrows the room
  ok = ok && Write(out + "/pe_resources",
                   {MakePeFixture({}), MakePeFixture(plus), MakePeFixture(last), nearTheTop});

  for (int i = 0; i < 32; ++i) machineIdBytes[i] = static_cast<std::uint8_t>(i * 7);
  FormatMachineIdHex(machineIdText, machineIdBytes);
  reportProjectName = "Demo";
  torrent_status status{};
  status.progress = 0.25f;
  status.num_complete = -1;
  std::uint8_t statistics[kStatisticsPayloadBytes];
  BuildStatisticsPayload(status, false, false, {}, statistics);
  ok = ok && Write(out + "/collector_frame", {Arriving(63, 1, nullptr, 0), Arriving(5, 2, "1 1 37 0 0", 10),
                                              Arriving(0, 2, "0 0 0 0 0", 9),
                                              Arriving(17, 3, statistics, sizeof statistics)});

  std::vector<Bytes> ids = {Text(machineIdText), Text("00ff"), Text("0123456789abcdefABCDEF"), Text("")};
  ok = ok && Write(out + "/machine_id", ids) && Write(out + "/user_store", ids);

  std::string scratch = out + "/.scratch";
  mkdir(scratch.c_str(), 0755);
  ok = ok && Write(out + "/torrent_metadata", Torrents(scratch));
  if (!ok) std::fprintf(stderr, "fuzz-seeds: cannot write into %s\n", out.c_str());
  return ok ? 0 : 1;
}
