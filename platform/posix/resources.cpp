/*
 * Serves named items out of an executable mapped into memory. OpenModuleImage maps the file and
 * reads its trailer into a list; the image's address becomes the module handle, and the address of
 * a list entry the resource handle. The lookup functions cast both back, so they accept only
 * handles made here. The list is not altered after opening, which keeps entry addresses valid.
 */
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/posix/module_image.h"
#include "platform/posix/payload_trailer.h"

namespace {

struct ModuleImage {
  const std::uint8_t* data;
  std::size_t size;
  std::vector<TrailerEntry> entries;
};

}  // namespace

ModuleInstance OpenModuleImage(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return nullptr;

  // Like a module's resources, the image stays mapped until the process ends.
  auto* image = new ModuleImage{static_cast<const std::uint8_t*>(map),
                                static_cast<std::size_t>(st.st_size), {}};
  std::uint64_t imageSize = 0;
  // Entries read before damage was found are dropped too.
  if (!ReadPayloadTrailer(image->data, image->size, &imageSize, &image->entries))
    image->entries.clear();
  return image;
}

FoundResource FindDataResource(ModuleInstance module, const char* name) {
  if (!module) return nullptr;
  auto* image = static_cast<ModuleImage*>(module);
  // Resource names are matched without regard to case, as on Windows.
  for (const TrailerEntry& entry : image->entries)
    if (strcasecmp(entry.name.c_str(), name) == 0) return &entry;
  return nullptr;
}

std::uint32_t DataResourceSize(ModuleInstance module, FoundResource resource) {
  if (!module || !resource) return 0;
  std::uint64_t size = static_cast<const TrailerEntry*>(resource)->size;
  return size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size);
}

const void* LoadDataResource(ModuleInstance module, FoundResource resource) {
  if (!module || !resource) return nullptr;
  auto* image = static_cast<ModuleImage*>(module);
  // Offsets count from the start of the file, hence from the mapping's base; ReadPayloadTrailer
  // has already checked that the item lies inside it.
  return image->data + static_cast<const TrailerEntry*>(resource)->offset;
}
