// The payload trailer of a packed POSIX executable, read from any bytes: every entry
// it accepts lies inside the file, and building a trailer from the entries it found
// reads back the same names and contents.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/payload_trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t imageSize = 0;
  std::vector<TrailerEntry> entries;
  if (!ReadPayloadTrailer(data, size, &imageSize, &entries)) return 0;
  if (imageSize > size) std::abort();

  std::vector<PayloadItem> items;
  for (const TrailerEntry& entry : entries) {
    if (entry.offset > size || entry.size > size - entry.offset) std::abort();
    items.push_back({entry.name, std::vector<std::uint8_t>(data + entry.offset, data + entry.offset + entry.size)});
  }
  std::vector<std::uint8_t> file(data, data + imageSize);
  std::vector<std::uint8_t> trailer = BuildPayloadTrailer(imageSize, items);
  file.insert(file.end(), trailer.begin(), trailer.end());

  std::uint64_t againSize = 0;
  std::vector<TrailerEntry> again;
  if (!ReadPayloadTrailer(file.data(), file.size(), &againSize, &again)) {
    // An image that itself ends like a trailer is read as one: only then may a rebuilt
    // file without items differ.
    if (!items.empty()) std::abort();
    return 0;
  }
  if (!items.empty() && (againSize != imageSize || again.size() != items.size())) std::abort();
  for (std::size_t i = 0; i < again.size() && !items.empty(); ++i)
    if (again[i].name != items[i].name || again[i].size != items[i].bytes.size() ||
        !std::equal(items[i].bytes.begin(), items[i].bytes.end(), file.begin() + again[i].offset))
      std::abort();
  return 0;
}
