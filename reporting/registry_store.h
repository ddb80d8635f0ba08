// The per-user key/value store behind the registry layer: the Windows registry
// on Windows, a folder tree under the user's configuration folder elsewhere.
// The calls mirror the registry functions the layer needs; one implementation
// file per platform.
#pragma once
#include <cstdint>

// The predefined root keys, in the order the layer searches their names.
enum class RegistryRoot { ClassesRoot, CurrentConfig, CurrentUser, LocalMachine, Users };

// An open key (an HKEY on Windows).
using RegistryHandle = void*;

// Value types, with the registry's numbers.
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

// Read, write and delete access: KEY_READ | KEY_WRITE | DELETE.
constexpr std::uint32_t kRegistryAccess = 0x3001F;

// Opens an existing key; false when it is missing or cannot be opened.
bool StoreOpenKey(RegistryRoot root, const char* subKey, RegistryHandle* handle);

// Opens the key, creating it and any missing parents first (non-volatile).
bool StoreCreateKey(RegistryRoot root, const char* subKey, RegistryHandle* handle);

// Reads a value's type and data. data may be null to ask for the type alone.
// On entry *size is the room in data; on success it is the data's size. False
// when the value is missing or its data does not fit.
bool StoreQueryValue(RegistryHandle handle, const char* name, std::uint32_t* type, void* data,
                     std::uint32_t* size);

bool StoreSetValue(RegistryHandle handle, const char* name, std::uint32_t type, const void* data,
                   std::uint32_t size);

void StoreCloseKey(RegistryHandle handle);
