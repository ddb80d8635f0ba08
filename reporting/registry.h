// A small layer over the per-user registry: one record per use of one key,
// opened when it exists and created only when something is written.
#pragma once
#include <cstdint>

#include "reporting/registry_store.h"

struct RegistryKey {
  RegistryHandle handle;
  std::int32_t isOpen;   // handle is open and must be closed
  std::int32_t existed;  // OpenRegistryKey found the key and opened it
  char* pendingPath;     // the full path, kept when opening failed, for creating it later
};

struct RootKeyName {
  const char* name;
  RegistryRoot root;
};
extern const RootKeyName rootKeyNames[5];

RegistryKey* NewRegistryKey();

// Formats the full path ("ROOT\sub\key"), printf-style, and opens the key if it
// exists. 0 when the path names no known root; 1 when the key is open or its path
// is remembered for creation.
int OpenRegistryKey(RegistryKey* key, const char* pathFormat, ...);

// Creates the key when OpenRegistryKey found it missing; isOpen tells the outcome.
int EnsureRegistryKey(RegistryKey* key);

void FreeRegistryKey(RegistryKey* key);

// The entry whose name starts the path (ASCII case ignored), or null.
const RootKeyName* FindRootKey(const char* path);

// Reads the string value machineid into a 256-byte buffer. 1 on success; 0 with
// empty text when it is missing, not REG_SZ/REG_EXPAND_SZ, or 256 bytes or longer.
int ReadMachineIdValue(RegistryKey* key, char* buffer);

// Writes text as machineid without a terminating NUL, creating the key if needed.
// An existing REG_EXPAND_SZ value keeps its type; otherwise REG_SZ.
int WriteMachineIdValue(RegistryKey* key, const char* text);
