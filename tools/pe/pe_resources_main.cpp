// zendrel-pe-resources list EXE
//   One line per resource: type, name, language (hex), code page, size, FNV-1a 64 of the data.
// zendrel-pe-resources place INPUT OUTPUT NAME-FILE TORRENT-FILE [INSTALLER-FILE]
//   INPUT with the DATA entries PROJECTNAME, TORRENT and (optional) INSTALLERNAME
//   taken from the files as they are. No limits are checked: that is zendrel-pack's job.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/pe/pe_resources.h"

namespace {

// Binary mode keeps line-end bytes as they are on Windows. An empty file is a success with no
// bytes, and earlier contents of the vector are replaced.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Flushing before the state is tested brings out errors on bytes still in the buffer. A failed
// open also ends up as false here, but a failed write can leave a partial file.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// The xor comes before the multiplication, as FNV-1a requires, and the product wraps modulo 2^64.
// Empty data yields the starting value, cbf29ce484222325.
std::uint64_t Fnv1a64(const std::vector<std::uint8_t>& data) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::uint8_t b : data) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}

// Reports on stderr, so stdout carries only the listing, and returns the exit status for callers
// to pass on.
int Fail(const std::string& reason) {
  std::fprintf(stderr, "zendrel-pe-resources: %s\n", reason.c_str());
  return 1;
}

int List(const std::string& path) {
  std::vector<std::uint8_t> image;
  if (!ReadFile(path, &image)) return Fail("cannot read " + path);
  std::vector<PeResource> resources;
  std::string error;
  // The whole tree is read before the first line is printed, so a malformed image gives no partial
  // listing.
  if (!ReadPeResources(image, &resources, &error)) return Fail(path + ": " + error);
  for (const PeResource& r : resources)
    std::printf("%s\t%s\t%04x\t%u\t%zu\t%016" PRIx64 "\n", PeResourceKeyText(r.type).c_str(),
                PeResourceKeyText(r.name).c_str(), r.language, r.codePage, r.data.size(), Fnv1a64(r.data));
  return 0;
}

// Relies on main having checked argc. The output is opened only after all inputs are read and
// packed, so a failure before that leaves an existing file alone, and OUTPUT may name the same
// file as INPUT.
int Place(int argc, char** argv) {
  std::vector<std::uint8_t> input, output;
  PayloadItems items;
  if (!ReadFile(argv[2], &input)) return Fail(std::string("cannot read ") + argv[2]);
  if (!ReadFile(argv[4], &items.projectName)) return Fail(std::string("cannot read ") + argv[4]);
  if (!ReadFile(argv[5], &items.torrent)) return Fail(std::string("cannot read ") + argv[5]);
  // The program's name and the command count too, so 7 means an installer file was given. Even an
  // empty one yields an INSTALLERNAME entry, because the flag decides and not the size.
  if (argc == 7) {
    items.hasInstallerName = true;
    if (!ReadFile(argv[6], &items.installerName)) return Fail(std::string("cannot read ") + argv[6]);
  }
  std::string error;
  if (!PlacePayloadInPe(input, items, &output, &error)) return Fail(std::string(argv[2]) + ": " + error);
  if (!WriteFile(argv[3], output)) return Fail(std::string("cannot write ") + argv[3]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "place" && (argc == 6 || argc == 7)) return Place(argc, argv);
  return Fail("usage: zendrel-pe-resources list EXE | place INPUT OUTPUT NAME-FILE TORRENT-FILE [INSTALLER-FILE]");
}
