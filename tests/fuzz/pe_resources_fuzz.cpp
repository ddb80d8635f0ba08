// The PE resource reader and writer on any bytes: whatever the reader accepts, the
// writer rewrites into an image whose resources read back the same, and a payload
// placed into it reads back as placed.
#include <cstdlib>

#include "tools/pe/pe_resources.h"

namespace {

bool SameResources(const std::vector<PeResource>& a, const std::vector<PeResource>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SamePeResourceKey(a[i].type, b[i].type) || !SamePeResourceKey(a[i].name, b[i].name) ||
        a[i].language != b[i].language || a[i].data != b[i].data)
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
  items.torrent.assign(data, data + (size < 64 ? size : 64));
  std::vector<std::uint8_t> packed;
  if (!PlacePayloadInPe(image, items, &packed, &error)) return 0;
  std::vector<PeResource> placed;
  if (!ReadPeResources(packed, &placed, &error)) std::abort();
  const PeResource* torrent = Find(placed, "TORRENT");
  const PeResource* name = Find(placed, "PROJECTNAME");
  if (!torrent || !name || torrent->data != items.torrent || name->data != items.projectName ||
      Find(placed, "INSTALLERNAME"))
    std::abort();
  return 0;
}
