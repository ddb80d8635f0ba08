// A packed executable mapped read-only (POSIX only): its address is the
// ModuleInstance, and its payload trailer lists the DATA items.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/payload_trailer.h"
#include "platform/resources.h"

struct ModuleImage {
  const std::uint8_t* data;
  std::size_t size;
  std::vector<TrailerEntry> entries;
};

// Maps the file for the life of the process. Null when it cannot be read; an image
// without a payload (or with a damaged one) has no items.
ModuleInstance OpenModuleImage(const char* path);
