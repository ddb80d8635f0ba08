// The PE resource reader and writer on any bytes: whatever the reader accepts, the
// writer rewrites into an image whose resources read back the same, and a payload
// placed into it reads back as placed, in an image whose sections stay below 2 GiB
// of addresses.
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "tools/pe/pe_image.h"
#include "tools/pe/pe_resources.h"

namespace {

// The writer orders the tree as the loader searches it and keeps one leaf per type,
// name and language: the same leaves, whatever their order in the input's tree.
std::string KeyBytes(const PeResourceKey& key) {
  std::string bytes = key.name.empty() ? "#" + std::to_string(key.id) : "$";
  for (char16_t c : key.name) bytes += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  return bytes;
}

std::string LeafKey(const PeResource& r) {
  return KeyBytes(r.type) + "|" + KeyBytes(r.name) + "|" + std::to_string(r.language);
}

bool SameResources(const std::vector<PeResource>& input, const std::vector<PeResource>& output) {
  std::map<std::string, std::set<std::vector<std::uint8_t>>> leaves;
  for (const PeResource& r : input) leaves[LeafKey(r)].insert(r.data);
  std::set<std::string> written;
  for (const PeResource& r : output) {
    auto found = leaves.find(LeafKey(r));
    if (found == leaves.end() || !found->second.count(r.data) || !written.insert(found->first).second) return false;
  }
  return written.size() == leaves.size();
}

bool WithinTwoGiB(const std::vector<std::uint8_t>& image) {
  PeLayout layout;
  std::string error;
  if (!ParsePeLayout(image, &layout, &error)) return false;
  for (const PeSection& s : layout.sections)
    if (std::uint64_t{s.virtualAddress} + (s.virtualSize ? s.virtualSize : s.sizeOfRawData) > 0x80000000u)
      return false;
  return true;
}

const PeResource* Find(const std::vector<PeResource>& resources, const char* name) {
  for (const PeResource& r : resources)
    if (SamePeResourceKey(r.type, PeResourceName("DATA")) && SamePeResourceKey(r.name, PeResourceName(name)))
      return &r;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> image(data, data + size);
  std::vector<PeResource> resources;
  std::string error;
  if (!ReadPeResources(image, &resources, &error)) return 0;

  std::vector<std::uint8_t> rewritten;
  if (!ReplacePeResources(image, resources, &rewritten, &error)) return 0;  // no room is a fair refusal
  std::vector<PeResource> again;
  if (!ReadPeResources(rewritten, &again, &error) || !SameResources(resources, again)) std::abort();

  PayloadItems items;
  items.projectName = {'D', 'e', 'm', 'o', 0};
  // The whole input as the torrent: payloads as large as the images, so that a tree
  // near the top of the address space has to be refused.
  items.torrent.assign(data, data + size);
  std::vector<std::uint8_t> packed;
  if (!PlacePayloadInPe(image, items, &packed, &error)) return 0;
  std::vector<PeResource> placed;
  if (!ReadPeResources(packed, &placed, &error) || !WithinTwoGiB(packed)) std::abort();
  const PeResource* torrent = Find(placed, "TORRENT");
  const PeResource* name = Find(placed, "PROJECTNAME");
  if (!torrent || !name || torrent->data != items.torrent || name->data != items.projectName ||
      Find(placed, "INSTALLERNAME"))
    std::abort();
  return 0;
}
