// Reading and rewriting the resources of a linked Windows executable (PE32 or PE32+),
// on any platform: this is how a project's payload gets into a built downloader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A resource type, name or language level key: a name when `name` is not empty,
// else the number `id`.
struct PeResourceKey {
  std::uint16_t id = 0;
  std::u16string name;
};

// One leaf of the resource tree.
struct PeResource {
  PeResourceKey type;
  PeResourceKey name;
  std::uint16_t language = 0;
  std::uint32_t codePage = 0;
  std::vector<std::uint8_t> data;
};

// The project's payload: DATA resources PROJECTNAME, INSTALLERNAME (optional) and
// TORRENT, all in the neutral language 0x0400. Limits are the caller's business.
struct PayloadItems {
  std::vector<std::uint8_t> projectName;
  bool hasInstallerName = false;
  std::vector<std::uint8_t> installerName;
  std::vector<std::uint8_t> torrent;
};

constexpr std::uint16_t kPayloadLanguage = 0x0400;

// Every leaf of the image's resource tree, in tree order. An image without
// resources gives an empty list.
bool ReadPeResources(const std::vector<std::uint8_t>& image, std::vector<PeResource>* resources,
                     std::string* error);

// The image with its resource tree replaced by `resources` (in a new resource
// section) and without a certificate table; every other byte that the loader
// uses is kept. Header fields that describe the layout and the checksum are updated.
bool ReplacePeResources(const std::vector<std::uint8_t>& image, const std::vector<PeResource>& resources,
                        std::vector<std::uint8_t>* output, std::string* error);

// The image with the payload's DATA entries added, or replacing those of an
// earlier payload (an INSTALLERNAME that the new payload lacks is removed). All
// other resources keep their content.
bool PlacePayloadInPe(const std::vector<std::uint8_t>& input, const PayloadItems& items,
                      std::vector<std::uint8_t>* output, std::string* error);

// "DATA", "#24": a key as resource scripts write it.
std::string PeResourceKeyText(const PeResourceKey& key);
PeResourceKey PeResourceName(const char* name);
PeResourceKey PeResourceId(std::uint16_t id);
bool SamePeResourceKey(const PeResourceKey& a, const PeResourceKey& b);
