#include <windows.h>

#include "platform/resources.h"

FoundResource FindDataResource(ModuleInstance module, const char* name) {
  return FindResourceA(static_cast<HMODULE>(module), name, "DATA");
}

std::uint32_t DataResourceSize(ModuleInstance module, FoundResource resource) {
  return SizeofResource(static_cast<HMODULE>(module), static_cast<HRSRC>(const_cast<void*>(resource)));
}

const void* LoadDataResource(ModuleInstance module, FoundResource resource) {
  // Resources stay locked for the life of the process; they are never freed.
  HGLOBAL loaded = LoadResource(static_cast<HMODULE>(module), static_cast<HRSRC>(const_cast<void*>(resource)));
  return loaded ? LockResource(loaded) : nullptr;
}
