// Read-only access to the named DATA items carried inside the executable.
// On Windows these are resources of type "DATA"; elsewhere a payload trailer
// appended to the executable after linking (see platform/payload_trailer.h).
#pragma once
#include <cstdint>

// The executable's module instance: the HINSTANCE on Windows, the mapped image elsewhere.
using ModuleInstance = void*;
// A DATA item found in a module; only meaningful together with that module.
using FoundResource = const void*;

FoundResource FindDataResource(ModuleInstance module, const char* name);
std::uint32_t DataResourceSize(ModuleInstance module, FoundResource resource);
// The item's bytes, read-only and valid for the life of the process; null if unavailable.
const void* LoadDataResource(ModuleInstance module, FoundResource resource);
