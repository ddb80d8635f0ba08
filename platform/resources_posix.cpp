// DATA items of a packed POSIX executable, read from its payload trailer.
#include <strings.h>

#include <cstdint>

#include "platform/module_image.h"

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
  return image->data + static_cast<const TrailerEntry*>(resource)->offset;
}
